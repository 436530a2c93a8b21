#include "support/bytes.hpp"

#include <cstdio>

namespace fenwhistle_dat::testing {

std::string hex(std::span<const std::byte> data) {
  std::string out;
  char buf[4];
  for (std::size_t i = 0; i < data.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%02x", std::to_integer<unsigned>(data[i]));
    if (i != 0) out += ' ';
    out += buf;
  }
  return out;
}

}  // namespace fenwhistle_dat::testing
