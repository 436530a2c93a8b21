#pragma once

// Where the library's sources lie, for the tests that check the source lines error frames cite.
// Included by test programs, which define FENWHISTLE_TEST_SOURCE_DIR.

#include <filesystem>

namespace fenwhistle_dat::testing {

/// The library's source that lists the header's and a directory entry's fields, whose lines the
/// context frames of their read errors cite.
inline const std::filesystem::path kLibSource = std::filesystem::path(FENWHISTLE_TEST_SOURCE_DIR) / "../src/lib.cpp";

}  // namespace fenwhistle_dat::testing
