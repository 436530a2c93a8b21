#pragma once

// Opening the archive a command names, and its ids in the order every listing uses.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "fenwhistle_dat/database.hpp"

namespace fenwhistle_dat::cli {

/// Opens the archive read-only; on failure prints its one-line error (under --debug
/// `fenwhistle-dat: cannot open archive "<path>": <debug form>`) and returns nothing.
std::optional<DatDatabase> open_archive(const std::filesystem::path& path);

/// The ids of `dat`'s directory in ascending order, only those of `type` when it is given.
std::vector<std::uint32_t> sorted_ids(const DatDatabase& dat, std::optional<std::uint32_t> type = std::nullopt);

}  // namespace fenwhistle_dat::cli
