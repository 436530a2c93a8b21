// The library's source directory, recorded by the build; the portal archive lookup searches
// dats/portal.dat two levels above it.

#include <filesystem>

#include "fenwhistle_dat/archive_lookup.hpp"

#ifndef FENWHISTLE_DAT_SOURCE_DIR
#error "the build must define FENWHISTLE_DAT_SOURCE_DIR"
#endif

namespace fenwhistle_dat::detail {

std::filesystem::path library_source_dir() { return FENWHISTLE_DAT_SOURCE_DIR; }

}  // namespace fenwhistle_dat::detail
