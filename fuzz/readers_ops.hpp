#pragma once

// The operations of the field-reader fuzz target, shared with the seed generator so seeds speak the
// target's input language. Input layout: byte 0 gives the number of operations n (0 to 31), bytes
// 1..n are the operations, and everything after them is the data all operations read from one
// cursor, one after another. Operation byte b runs reader b % kOpCount with parameter b / kOpCount.

#include <cstdint>

namespace fenwhistle_dat::fuzz {

enum ReaderOp : std::uint8_t {
  kU16,
  kU32,
  kI32,
  kF32,
  kF64,
  kPstring,
  kAlign,           // parameter: the boundary (0 is rejected)
  kCountedU32,
  kCountedPstring,
  kByteArray,       // 16 bytes, as the header's version string
  kFileEntry,
  kGameTime,
  kDecodeText,      // parameter: 4 x the number of bytes to decode
  kOpCount
};

/// The operation byte for `op` with `param`.
constexpr std::uint8_t reader_op(ReaderOp op, std::uint32_t param = 0) {
  return static_cast<std::uint8_t>(op + kOpCount * param);
}

/// The largest parameter an operation byte can carry.
inline constexpr std::uint32_t kMaxReaderParam = 255 / kOpCount;

}  // namespace fenwhistle_dat::fuzz
