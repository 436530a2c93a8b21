// Taking the archive handle out of a database does not compile: the handle is private. Built as is,
// the file compiles; with FENWHISTLE_COMPILE_FAIL it must not.
#include <cstdint>
#include <utility>

#include "fenwhistle_dat/archive_file.hpp"
#include "fenwhistle_dat/database.hpp"

std::uint64_t take_handle(fenwhistle_dat::DatDatabase& db) {
#ifdef FENWHISTLE_COMPILE_FAIL
  const fenwhistle_dat::File taken = std::move(db.file_);
  return static_cast<std::uint64_t>(taken.fd());
#else
  return db.archive_length();
#endif
}
