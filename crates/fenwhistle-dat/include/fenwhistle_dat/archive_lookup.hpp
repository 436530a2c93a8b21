#pragma once

// Where the portal archive is: the environment's choice, else the copy beside this repository.

#include <filesystem>
#include <optional>
#include "fenwhistle_dat/export.hpp"

namespace fenwhistle_dat {

/// Finds the portal archive: the path in FENWHISTLE_PORTAL_DAT if something exists there, else
/// `dats/portal.dat` two levels above the library's source directory if it exists, else nothing.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::optional<std::filesystem::path> get_portal_dat_path();

namespace detail {
/// The lookup behind get_portal_dat_path with its inputs made explicit (for tests): `env_value` is
/// the variable's value or nullptr when unset; `source_dir` the library's source directory.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::optional<std::filesystem::path> find_portal_dat(const char* env_value,
                                                                   const std::filesystem::path& source_dir);
/// The library's source directory as recorded by the build.
[[nodiscard]] FENWHISTLE_DAT_EXPORT std::filesystem::path library_source_dir();
}  // namespace detail

/// Whether a file-system entry exists at `path`, following symbolic links; an entry that cannot be
/// examined counts as absent.
[[nodiscard]] FENWHISTLE_DAT_EXPORT bool path_exists(const std::filesystem::path& path);

}  // namespace fenwhistle_dat
