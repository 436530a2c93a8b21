// The LRS decoder. LRS: a 4-byte little-endian output size, then control bytes (bits used from 0x80
// down), each followed by up to 8 tokens. A 0 bit is a literal byte; a 1 bit is a 2-byte
// back-reference b1 b2: distance b1 | (b2 & 0xF0) << 4 (1..4095, 0 ends the stream), length
// (b2 & 0x0F) + 2. The encoder is the writer's (writer/src/lrs_encoder.cpp).

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "fenwhistle_dat/lrs.hpp"

#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/reader.hpp"

namespace fenwhistle_dat {
namespace {

/// Appends the back-reference (distance, length) at out[o], with o > 0 and the `length` bytes from
/// out[o] writable. Byte for byte the result is that of appending out[o' - distance] (or out[0]
/// while the distance reaches before the first byte) once per byte, o' being the length so far.
inline void copy_back_reference(std::byte* out, std::size_t o, std::size_t distance, std::size_t length) {
  std::byte* dst = out + o;
  if (distance > o) {
    // The distance reaches before the first byte: out[0] repeats until it reaches into the output.
    const std::size_t fill = std::min(length, distance - o);
    std::memset(dst, std::to_integer<int>(out[0]), fill);
    dst += fill;
    o += fill;
    length -= fill;
    if (length == 0) return;
  }
  const std::byte* src = dst - distance;
  if (distance >= length) {
    std::memcpy(dst, src, length);
  } else if (distance == 1) {
    std::memset(dst, std::to_integer<int>(*src), length);
  } else {
    // An overlapping copy repeats the last `distance` bytes. After `done` bytes (a multiple of the
    // distance) the next `done` bytes are a copy of the first ones, so each step doubles.
    std::memcpy(dst, src, distance);
    std::size_t done = distance;
    while (done < length) {
      const std::size_t step = std::min(done, length - done);
      std::memcpy(dst + done, dst, step);
      done += step;
    }
  }
}

/// The widest copy a back-reference makes on the fast path, from its first output byte.
constexpr std::size_t kMatchCopy = 24;

/// Appends a back-reference of distance 1 to 15, at most the bytes already written before dst.
/// Writes kMatchCopy bytes whatever the length (2 to 17): the bytes past dst + length are rewritten
/// by later tokens or dropped at the end.
inline void copy_short_distance(std::byte* dst, std::size_t distance) {
  if (distance >= 8) {
    // Each 8-byte move reads bytes at least 8 behind the ones it writes, so none overlaps itself.
    std::memcpy(dst, dst - distance, 8);
    std::memcpy(dst + 8, dst + 8 - distance, 8);
    std::memcpy(dst + 16, dst + 16 - distance, 8);
  } else if (distance == 1) {
    std::memset(dst, std::to_integer<int>(dst[-1]), kMatchCopy);
  } else {
    // A period of 2 to 7 bytes: the first 8 bytes one at a time, then 8-byte moves from a whole
    // number of periods back (8 or more, so no move overlaps itself).
    const std::byte* src = dst - distance;
    for (std::size_t k = 0; k < 8; ++k) dst[k] = src[k];
    const std::size_t step = distance * ((8 + distance - 1) / distance);
    std::memcpy(dst + 8, dst + 8 - step, 8);
    std::memcpy(dst + 16, dst + 16 - step, 8);
  }
}

/// A group reads at most 1 + 8 x 2 input bytes, and a run of literals is one 8-byte move, which
/// may read up to 8 bytes past the group's last token: this much input lets a group run without a
/// bounds check.
constexpr std::size_t kGroupInput = 1 + 8 * 2 + 8;
/// A group writes at most 8 x 17 bytes, and its last token, at most 7 x 17 bytes in, copies up to
/// kMatchCopy bytes: this much output room lets a group run without a bounds check.
constexpr std::size_t kGroupRoom = 7 * format::kLrsMaxLength + kMatchCopy + 1;
/// The fast path starts once this many bytes exist, so that a distance below 16 always reaches into
/// the output; until the output is as long as the longest distance, a longer one is compared with
/// the output length as well.
constexpr std::size_t kFastStart = 16;

/// The number of back-references a control byte announces.
constexpr std::array<std::uint8_t, 256> kReferenceCount = [] {
  std::array<std::uint8_t, 256> count{};
  for (unsigned group = 0; group < 256; ++group) count[group] = static_cast<std::uint8_t>(std::popcount(group));
  return count;
}();

/// Decodes the back-reference at ip into op, both moved past it, on the fast path (room for a group
/// ahead, op at least kFastStart bytes into out). Returns false, having moved nothing, on a zero
/// distance, the end-of-stream marker. kNearStart: the output may be shorter than the distance.
template <bool kNearStart>
inline bool decode_reference(const std::byte*& ip, std::byte*& op, std::byte* out) {
  const unsigned b1 = std::to_integer<unsigned>(ip[0]);
  const unsigned b2 = std::to_integer<unsigned>(ip[1]);
  const std::size_t distance = b1 | ((b2 & 0xF0U) << 4);
  const std::size_t length = (b2 & 0x0FU) + format::kLrsMinLength;
  const auto written = static_cast<std::size_t>(op - out);
  // Near the start: a distance below 16 (the subtraction wraps) or past the output's first byte
  // (written >= kFastStart keeps written - 15 from wrapping). Later only the first can happen.
  const bool uncommon = kNearStart ? distance - 16 >= written - 15 : distance < 16;
  if (uncommon) [[unlikely]] {
    if (distance == 0) return false;
    if (kNearStart && distance > written) {
      copy_back_reference(out, written, distance, length);
    } else {
      copy_short_distance(op, distance);
    }
  } else {
    // The source ends at least 16 bytes before op, so the move never reads what it writes.
    std::memcpy(op, op - distance, 16);
    if (length == format::kLrsMaxLength) [[unlikely]] op[16] = *(op + 16 - distance);
  }
  ip += 2;
  op += length;
  return true;
}

enum class GroupsEnd { Room, EndMarker };

/// Decodes whole groups from in[i] into out[o] while a group's input and output room are there
/// (n - i >= kGroupInput, end - o >= kGroupRoom), o >= kFastStart, and with kNearStart only until
/// the output is as long as the longest distance. On return i and o are past the last token
/// decoded. Returns EndMarker when a zero distance ended the stream.
template <bool kNearStart>
GroupsEnd decode_groups(const std::byte* in, std::size_t n, std::size_t& i, std::byte* out, std::size_t& o,
                        std::size_t end) {
  // Pointers in locals: every store through std::byte* may alias anything, so the positions have
  // to live in registers, not behind the references.
  const std::byte* ip = in + i;
  const std::byte* const ip_last = in + (n - kGroupInput);
  std::byte* op = out + o;
  std::byte* const op_last = out + (end - kGroupRoom);
  GroupsEnd result = GroupsEnd::Room;
  while (ip <= ip_last && op <= op_last) {
    if (kNearStart && static_cast<std::size_t>(op - out) >= format::kLrsMaxDistance) break;
    const unsigned group = std::to_integer<unsigned>(*ip++);
    if (group == 0) {  // eight literals
      std::memcpy(op, ip, 8);
      op += 8;
      ip += 8;
      continue;
    }
    // Eight back-references of distance 1 (b1 = 1, high nibble of b2 = 0) extend one run: a single
    // fill of their total length. One combined test: text, where 0xFF is a common control byte but
    // runs are rare, then meets a branch it predicts.
    constexpr std::uint64_t kDistanceBits = 0xF0FFF0FFF0FFF0FFULL;
    constexpr std::uint64_t kDistanceOne = 0x0001000100010001ULL;
    constexpr std::uint64_t kLengthBits = 0x000F000F000F000FULL;
    const auto lo = detail::load_le<std::uint64_t>(std::span<const std::byte, 8>(ip, 8));
    const auto hi = detail::load_le<std::uint64_t>(std::span<const std::byte, 8>(ip + 8, 8));
    if (((group ^ 0xFFU) | ((lo & kDistanceBits) ^ kDistanceOne) | ((hi & kDistanceBits) ^ kDistanceOne)) == 0) {
      const std::uint64_t lengths = ((lo >> 8) & kLengthBits) + ((hi >> 8) & kLengthBits);
      const std::size_t total = ((lengths * 0x0001000100010001ULL) >> 48) + 8 * format::kLrsMinLength;
      std::memset(op, std::to_integer<int>(op[-1]), total);
      op += total;
      ip += 16;
      continue;
    }
    if (kReferenceCount[group] <= 2) {
      // Mostly literals (incompressible data): each run of literals is one 8-byte move.
      std::uint32_t bits = group << 24;
      unsigned left = 8;
      while (bits != 0) {
        const auto literals = static_cast<unsigned>(std::countl_zero(bits));
        std::memcpy(op, ip, 8);
        op += literals;
        ip += literals;
        bits <<= literals + 1;
        left -= literals + 1;
        if (!decode_reference<kNearStart>(ip, op, out)) {
          result = GroupsEnd::EndMarker;
          goto done;
        }
      }
      std::memcpy(op, ip, 8);
      op += left;
      ip += left;
      continue;
    }
#pragma GCC unroll 8
    for (unsigned bit = 0x80; bit != 0; bit >>= 1) {
      if ((group & bit) == 0) {
        *op++ = *ip++;
      } else if (!decode_reference<kNearStart>(ip, op, out)) {
        result = GroupsEnd::EndMarker;
        goto done;
      }
    }
  }
done:
  i = static_cast<std::size_t>(ip - in);
  o = static_cast<std::size_t>(op - out);
  return result;
}

}  // namespace

std::size_t decompress_lrs_into(std::span<const std::byte> input, Bytes& out) {
  out.clear();
  if (input.size() < format::kLrsSizePrefix) {
    out.assign(input.begin(), input.end());
    return input.size();
  }
  const std::uint32_t output_size = detail::load_le<std::uint32_t>(input.first<format::kLrsSizePrefix>());
  const std::span<const std::byte> data = input.subspan(format::kLrsSizePrefix);
  const std::byte* const in = data.data();
  const std::size_t n = data.size();

  // Room for what the input can produce: a 2-byte back-reference yields at most 17 bytes, a
  // literal byte 1, so never more than 8.5 bytes per input byte, whatever output_size claims.
  // Stopping at `cap` is therefore stopping at output_size.
  const std::uint64_t producible = std::uint64_t{n} / 2 * format::kLrsMaxLength + n % 2;
  const auto cap = static_cast<std::size_t>(std::min<std::uint64_t>(output_size, producible));
  // Bytes leaves the new bytes unset, so sizing the output up front writes nothing: every byte up
  // to `o` is decoded before it is read, and the rest is cut off at the end.
  out.resize(cap);
  std::byte* const base = out.data();
  std::size_t o = 0;
  std::size_t i = 0;
  unsigned control_byte = 0;
  unsigned control_bit = 0;

  while (o < cap && i < n) {
    if (control_bit == 0 && o >= kFastStart && n - i >= kGroupInput && cap - o >= kGroupRoom) {
      const GroupsEnd groups_end = o < format::kLrsMaxDistance ? decode_groups<true>(in, n, i, base, o, cap)
                                                               : decode_groups<false>(in, n, i, base, o, cap);
      if (groups_end == GroupsEnd::EndMarker) break;
      continue;
    }
    // One token at a time near either end, or while the output is too short for the fast path.
    if (control_bit == 0) {
      control_byte = std::to_integer<unsigned>(in[i++]);
      control_bit = 0x80;
    }
    if ((control_byte & control_bit) != 0) {
      if (n - i < 2) break;  // a truncated back-reference ends the stream
      const unsigned b1 = std::to_integer<unsigned>(in[i]);
      const unsigned b2 = std::to_integer<unsigned>(in[i + 1]);
      i += 2;
      const std::size_t distance = b1 | ((b2 & 0xF0U) << 4);
      const std::size_t length = (b2 & 0x0FU) + format::kLrsMinLength;
      if (distance == 0) break;  // the end-of-stream marker
      // With nothing decoded yet there is no byte to copy; the stream is damaged, so it ends here
      // like a truncated token would.
      if (o == 0) break;
      const std::size_t take = std::min(length, cap - o);
      copy_back_reference(base, o, distance, take);
      o += take;
    } else {
      if (i >= n) break;  // the control byte was the last input byte
      base[o++] = in[i++];
    }
    control_bit >>= 1;
  }
  out.resize(o);
  return format::kLrsSizePrefix + std::min(i, n);
}

Bytes decompress_lrs(std::span<const std::byte> input) {
  Bytes out;
  decompress_lrs_into(input, out);
  return out;
}

}  // namespace fenwhistle_dat
