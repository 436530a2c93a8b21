#pragma once

// How the mount's messages show a path.

#include <filesystem>
#include <string>

namespace fenwhistle_dat::mount {

/// `path` in double quotes, as every message of the mount shows it.
inline std::string quoted(const std::filesystem::path& path) { return "\"" + path.string() + "\""; }

}  // namespace fenwhistle_dat::mount
