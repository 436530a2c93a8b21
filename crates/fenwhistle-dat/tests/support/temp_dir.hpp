#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "fenwhistle_dat/reader.hpp"

namespace fenwhistle_dat::testing {

/// A fresh folder under the system's temporary directory, removed with everything in it when the
/// object goes away.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  /// path() / name.
  [[nodiscard]] std::filesystem::path operator/(std::string_view name) const { return path_ / name; }
  /// Writes `data` to path()/name (creating or replacing it) and returns the full path.
  std::filesystem::path write_file(std::string_view name, std::span<const std::byte> data) const;

 private:
  std::filesystem::path path_;
};

/// Reads a whole file (test helper; aborts the test via ADD_FAILURE on error and returns empty).
Bytes read_whole_file(const std::filesystem::path& path);

}  // namespace fenwhistle_dat::testing
