// Property: decompress_lrs over any bytes never crashes, never outputs more than the declared size, and equals the plain reference decoder byte for byte; compress_lrs then decompress_lrs restores any input.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fenwhistle_dat/utils.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "fuzz_check.hpp"
#include "lrs_reference.hpp"

namespace {

std::uint32_t declared_size(std::span<const std::byte> stored) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::to_integer<std::uint32_t>(stored[i]) << (8 * i);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fenwhistle_dat;
  const std::span<const std::byte> input(reinterpret_cast<const std::byte*>(data), size);

  // The input as stored bytes of a compressed file.
  const Bytes decoded = decompress_lrs(input);
  const Bytes expected = reference::decompress_lrs(input);
  FENWHISTLE_FUZZ_CHECK(decoded == expected);
  if (size < 4) {
    FENWHISTLE_FUZZ_CHECK(decoded.size() == size);
  } else {
    FENWHISTLE_FUZZ_CHECK(decoded.size() <= declared_size(input));
    // Each literal yields one byte, each 2-byte back-reference at most 17.
    FENWHISTLE_FUZZ_CHECK(decoded.size() <= 17 * (size - 4) / 2 + 1);
  }

  // The input as content to compress: the round trip restores it exactly.
  const Bytes packed = compress_lrs(input);
  FENWHISTLE_FUZZ_CHECK(packed.size() >= 4);
  FENWHISTLE_FUZZ_CHECK(declared_size(packed) == size);
  // Worst case is all literals: one control byte per eight tokens.
  FENWHISTLE_FUZZ_CHECK(packed.size() <= 4 + size + (size + 7) / 8);
  const Bytes restored = decompress_lrs(packed);
  FENWHISTLE_FUZZ_CHECK(restored.size() == size);
  FENWHISTLE_FUZZ_CHECK(std::equal(restored.begin(), restored.end(), input.begin(), input.end()));
  return 0;
}
