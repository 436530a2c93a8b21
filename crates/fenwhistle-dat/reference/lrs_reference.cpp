#include "lrs_reference.hpp"

#include <algorithm>
#include <cstdint>

#include "fenwhistle_dat/format.hpp"

namespace fenwhistle_dat::reference {

Bytes decompress_lrs(std::span<const std::byte> input) {
  namespace fmt = fenwhistle_dat::format;
  if (input.size() < fmt::kLrsSizePrefix) return Bytes(input.begin(), input.end());

  std::uint32_t output_size = 0;
  for (std::size_t i = 0; i < fmt::kLrsSizePrefix; ++i) {
    output_size |= std::to_integer<std::uint32_t>(input[i]) << (8 * i);
  }
  const std::span<const std::byte> stream = input.subspan(fmt::kLrsSizePrefix);

  Bytes output;
  // Each 2-byte back-reference yields at most 17 bytes, so the input bounds what can come out.
  output.reserve(std::min<std::uint64_t>(output_size, std::uint64_t{stream.size()} * 9));
  std::uint8_t control_byte = 0;
  std::uint8_t control_bit = 0;
  std::size_t input_idx = 0;
  while (output.size() < output_size && input_idx < stream.size()) {
    if (control_bit == 0) {
      control_byte = std::to_integer<std::uint8_t>(stream[input_idx]);
      input_idx += 1;
      control_bit = 0x80;
    }
    if ((control_byte & control_bit) != 0) {
      if (input_idx + 1 >= stream.size()) break;  // the token's second byte is missing
      const unsigned b1 = std::to_integer<unsigned>(stream[input_idx]);
      const unsigned b2 = std::to_integer<unsigned>(stream[input_idx + 1]);
      input_idx += 2;
      const std::size_t distance = b1 | ((b2 & 0xF0u) << 4);
      const unsigned length = (b2 & 0x0Fu) + fmt::kLrsMinLength;
      if (distance == 0) break;   // a zero distance ends the stream
      if (output.empty()) break;  // nothing to copy from yet: the stream is damaged, stop here
      for (unsigned k = 0; k < length; ++k) {
        if (output.size() >= output_size) break;
        const std::size_t copy_idx = distance > output.size() ? 0 : output.size() - distance;
        const std::byte b = output[copy_idx];
        output.push_back(b);
      }
    } else {
      if (input_idx >= stream.size()) break;  // a control byte was the last input byte
      output.push_back(stream[input_idx]);
      input_idx += 1;
    }
    control_bit = static_cast<std::uint8_t>(control_bit >> 1);
  }
  return output;
}

}  // namespace fenwhistle_dat::reference
