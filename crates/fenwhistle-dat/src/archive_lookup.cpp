// The portal archive lookup: the environment's path, else dats/portal.dat beside the repository.

#include "fenwhistle_dat/archive_lookup.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "fenwhistle_dat/utf8.hpp"

namespace fenwhistle_dat {

bool path_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

namespace detail {

std::optional<std::filesystem::path> find_portal_dat(const char* env_value, const std::filesystem::path& source_dir) {
  if (env_value != nullptr && is_valid_utf8(env_value)) {
    std::filesystem::path path(env_value);
    if (path_exists(path)) return path;
  }
  // Appended as they are: the ".." components stay unresolved.
  const std::filesystem::path workspace_root = source_dir / "../../";
  std::filesystem::path repo_dats = workspace_root / "dats/portal.dat";
  if (path_exists(repo_dats)) return repo_dats;
  return std::nullopt;
}

}  // namespace detail

std::optional<std::filesystem::path> get_portal_dat_path() {
  return detail::find_portal_dat(std::getenv("FENWHISTLE_PORTAL_DAT"), detail::library_source_dir());
}

}  // namespace fenwhistle_dat
