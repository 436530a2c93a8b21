#pragma once

// Which files a command works on, as unzip and tar take them: ids and shell patterns on an id's 8
// hex digits ('13*', '0600B9??', '[0-9]6*'), and types (--type, repeated or a comma list). A file
// is chosen when some id or pattern names it (or none is given) and its type is one of the types
// (or none is given).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fenwhistle_dat/database.hpp"

namespace fenwhistle_dat::cli {

struct Selection {
  /// Ids and patterns as given on the command line.
  std::vector<std::string> members;
  /// --type values.
  std::vector<std::uint32_t> types;
};

/// The order of the chosen ids: ascending, or as the ids and patterns were given (each pattern's
/// matches ascending), for commands whose output follows the command line.
enum class SelectionOrder { Ascending, AsGiven };

struct Chosen {
  /// The ids chosen, each once. Ids named outright are here even when the archive lacks them: the
  /// command says "no file" for them as it would for one id.
  std::vector<std::uint32_t> ids;
  /// The patterns that match no file, as given.
  std::vector<std::string> unmatched;
};

/// True when `text` holds a wildcard (*, ? or [), so names files by pattern.
[[nodiscard]] bool is_pattern(std::string_view text);

/// What is wrong with `text` as an id or pattern, for a usage error; nothing when it is one.
[[nodiscard]] std::optional<std::string> member_problem(std::string_view text);

/// The files of `dat` that `selection` chooses.
[[nodiscard]] Chosen choose(const DatDatabase& dat, const Selection& selection, SelectionOrder order);

/// Prints one error line for each pattern that matched nothing; true when there was one.
bool report_unmatched(const Chosen& chosen, const std::filesystem::path& archive);

}  // namespace fenwhistle_dat::cli
