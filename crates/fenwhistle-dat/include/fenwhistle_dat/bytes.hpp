#pragma once

// The byte buffer every reader fills and every writer produces.

#include <cstddef>
#include <vector>

namespace fenwhistle_dat {

using Bytes = std::vector<std::byte>;

}  // namespace fenwhistle_dat
