#include "archive_access.hpp"

#include <algorithm>

#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/format.hpp"
#include "messages.hpp"

namespace fenwhistle_dat::cli {

std::optional<DatDatabase> open_archive(const std::filesystem::path& path) {
  auto dat = DatDatabase::open(path);
  if (!dat) {
    print_dat_error(dat.error(), path, "cannot open archive " + quoted(path));
    return std::nullopt;
  }
  return std::move(*dat);
}

std::vector<std::uint32_t> sorted_ids(const DatDatabase& dat, std::optional<std::uint32_t> type) {
  std::vector<std::uint32_t> ids;
  ids.reserve(dat.files.size());
  for (const auto& [id, entry] : dat.files) {
    if (!type || format::file_type(id) == *type) ids.push_back(id);
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

}  // namespace fenwhistle_dat::cli
