#include "support/bytes.hpp"

namespace fenwhistle_dat::testing {

std::string hex(std::span<const std::byte> data) {
  // Two digits and a space per byte, without formatting calls: tests hex whole files, and under
  // Memcheck a formatted call per byte cost seconds.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(data.size() * 3);
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto b = std::to_integer<unsigned>(data[i]);
    if (i != 0) out += ' ';
    out += kDigits[b >> 4];
    out += kDigits[b & 0xF];
  }
  return out;
}

}  // namespace fenwhistle_dat::testing
