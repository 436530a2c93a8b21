#pragma once

// How the mount's messages show a path: as the tool's do.

#include <filesystem>
#include <string>

#include "fenwhistle_dat/debug_quote.hpp"

namespace fenwhistle_dat::mount {

/// `path` in double quotes, escaped where it holds a quote, a backslash or a byte that cannot be
/// shown, as every message of the tool and the mount shows it.
inline std::string quoted(const std::filesystem::path& path) { return debug_quote_path(path); }

}  // namespace fenwhistle_dat::mount
