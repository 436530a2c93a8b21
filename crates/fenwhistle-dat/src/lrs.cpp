// LRS: a 4-byte little-endian output size, then control bytes (bits used from 0x80 down), each
// followed by up to 8 tokens. A 0 bit is a literal byte; a 1 bit is a 2-byte back-reference
// b1 b2: distance b1 | (b2 & 0xF0) << 4 (1..4095, 0 ends the stream), length (b2 & 0x0F) + 2.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "fenwhistle_dat/utils.hpp"
#include "fenwhistle_dat/writer.hpp"

namespace fenwhistle_dat {
namespace {

/// Appends the back-reference (distance, length) at out[o], with o > 0 and length <= cap - o.
/// Byte for byte the result is that of appending out[o' - distance] (or out[0] while the distance
/// reaches before the first byte) once per byte, o' being the length so far.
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

}  // namespace

/// Input and output of one control byte's group at most: the byte, eight 2-byte tokens, 8 x 17.
constexpr std::size_t kGroupInput = 1 + 8 * 2;
constexpr std::size_t kGroupOutput = 8 * format::kLrsMaxLength;

Bytes decompress_lrs(std::span<const std::byte> input) {
  if (input.size() < format::kLrsSizePrefix) return Bytes(input.begin(), input.end());
  const std::uint32_t output_size = detail::load_le<std::uint32_t>(input.first<format::kLrsSizePrefix>());
  const std::span<const std::byte> data = input.subspan(format::kLrsSizePrefix);
  const std::size_t n = data.size();

  // Room for what the input can produce: a 2-byte back-reference yields at most 17 bytes, a
  // literal byte 1, so never more than 8.5 bytes per input byte, whatever output_size claims.
  const std::uint64_t producible = std::uint64_t{n} / 2 * format::kLrsMaxLength + n % 2;
  const auto cap = static_cast<std::size_t>(std::min<std::uint64_t>(output_size, producible));
  Bytes output(cap);
  std::byte* out = output.data();
  std::size_t o = 0;
  std::size_t i = 0;
  unsigned control_byte = 0;
  unsigned control_bit = 0;

  // Stopping at `cap` is stopping at output_size: the output can never pass `producible`.
  while (o < cap && i < n) {
    if (control_bit == 0 && n - i >= kGroupInput && cap - o >= kGroupOutput) {
      // A whole group whose tokens are all in the input and whose output cannot reach the end:
      // no token needs a bounds check, and copies may write past their own end (the slack is
      // rewritten by later tokens or cut off at the end).
      const unsigned group = std::to_integer<unsigned>(data[i++]);
      if (group == 0) {
        std::memcpy(out + o, data.data() + i, 8);
        o += 8;
        i += 8;
        continue;
      }
      for (unsigned bit = 0x80; bit != 0; bit >>= 1) {
        if ((group & bit) == 0) {
          out[o++] = data[i++];
          continue;
        }
        const unsigned b1 = std::to_integer<unsigned>(data[i]);
        const unsigned b2 = std::to_integer<unsigned>(data[i + 1]);
        i += 2;
        const std::size_t distance = b1 | ((b2 & 0xF0U) << 4);
        const std::size_t length = (b2 & 0x0FU) + format::kLrsMinLength;
        if (distance == 0 || o == 0) {
          output.resize(o);
          return output;
        }
        if (distance >= format::kLrsMaxLength && distance <= o) {
          std::memcpy(out + o, out + o - distance, format::kLrsMaxLength);
        } else {
          copy_back_reference(out, o, distance, length);
        }
        o += length;
      }
      continue;
    }
    if (control_bit == 0) {
      control_byte = std::to_integer<unsigned>(data[i++]);
      control_bit = 0x80;
    }
    if ((control_byte & control_bit) != 0) {
      if (i + 1 >= n) break;  // a truncated back-reference ends the stream
      const unsigned b1 = std::to_integer<unsigned>(data[i]);
      const unsigned b2 = std::to_integer<unsigned>(data[i + 1]);
      i += 2;
      const std::size_t distance = b1 | ((b2 & 0xF0U) << 4);
      const std::size_t length = (b2 & 0x0FU) + format::kLrsMinLength;
      if (distance == 0) break;  // the end-of-stream marker
      // With nothing decoded yet there is no byte to copy; the stream is damaged, so it ends here
      // like a truncated token would.
      if (o == 0) break;
      const std::size_t take = std::min(length, cap - o);
      copy_back_reference(out, o, distance, take);
      o += take;
    } else {
      if (i >= n) break;  // the control byte was the last input byte
      out[o++] = data[i++];
    }
    control_bit >>= 1;
  }
  output.resize(o);
  return output;
}

namespace {

constexpr std::size_t kWindow = format::kLrsMaxDistance;
constexpr std::size_t kMaxMatch = format::kLrsMaxLength;
constexpr std::size_t kMinMatch = format::kLrsMinLength;
/// Candidates examined per position; the longest of them is taken.
constexpr int kMaxChain = 48;
constexpr unsigned kHashBits = 15;
constexpr std::uint32_t kNone = 0xFFFFFFFF;

/// Hash of the 3 bytes at p into `bits` bits.
inline std::uint32_t hash3(const std::byte* p, unsigned bits) {
  const std::uint32_t v = std::to_integer<std::uint32_t>(p[0]) | std::to_integer<std::uint32_t>(p[1]) << 8 |
                          std::to_integer<std::uint32_t>(p[2]) << 16;
  return (v * 2654435761U) >> (32 - bits);
}

inline std::uint32_t pair_key(const std::byte* p) {
  return std::to_integer<std::uint32_t>(p[0]) | std::to_integer<std::uint32_t>(p[1]) << 8;
}

/// Table bits for an input of n bytes: enough buckets for every position, at most 2^max_bits, so
/// that compressing a small file does not set up tables sized for a large one.
inline unsigned table_bits(std::size_t n, unsigned max_bits) {
  unsigned bits = 8;
  while (bits < max_bits && (std::size_t{1} << bits) < n) ++bits;
  return bits;
}

/// Writes control bytes and tokens in the order the decoder reads them.
class TokenWriter {
 public:
  explicit TokenWriter(Bytes& out) : out_(out) {}

  void literal(std::byte b) {
    next_bit();
    out_.push_back(b);
  }

  void back_reference(std::size_t distance, std::size_t length) {
    assert(distance >= 1 && distance <= kWindow && "distance out of range");
    assert(length >= kMinMatch && length <= kMaxMatch && "length out of range");
    const unsigned bit = next_bit();
    out_[control_at_] |= static_cast<std::byte>(bit);
    out_.push_back(static_cast<std::byte>(distance & 0xFF));
    out_.push_back(static_cast<std::byte>(((distance >> 4) & 0xF0) | (length - kMinMatch)));
  }

 private:
  // Opens a control byte when the last one is used up; returns the current token's bit.
  unsigned next_bit() {
    if (bit_ == 0) {
      control_at_ = out_.size();
      out_.push_back(std::byte{0});
      bit_ = 0x80;
    }
    const unsigned b = bit_;
    bit_ >>= 1;
    return b;
  }

  Bytes& out_;
  std::size_t control_at_ = 0;
  unsigned bit_ = 0;
};

}  // namespace

Bytes compress_lrs(std::span<const std::byte> data) {
  assert(data.size() <= 0xFFFFFFFFU && "LRS sizes are 32-bit");
  const std::size_t n = data.size();
  const std::byte* p = data.data();
  Bytes out;
  // Literal-only output costs 9 bytes per 8 input bytes; most inputs need less.
  out.reserve(format::kLrsSizePrefix + n + n / 8 + 1);
  const auto size = static_cast<std::uint32_t>(n);
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::byte>(size >> (8 * k)));
  TokenWriter tokens(out);

  // Hash chains over 3-byte prefixes (for matches of 3 and more) within the window, and the last
  // position of every byte pair (for matches of exactly 2).
  // The pair table is hashed too when the input is small; a candidate is then checked before use.
  const unsigned head_bits = table_bits(n, kHashBits);
  const unsigned pair_bits = table_bits(n, 16);
  std::vector<std::uint32_t> head(std::size_t{1} << head_bits, kNone);
  std::array<std::uint32_t, kWindow + 1> chain{};
  std::vector<std::uint32_t> last_pair(std::size_t{1} << pair_bits, kNone);
  auto pair_slot = [&](std::size_t at) { return (pair_key(p + at) * 2654435761U) >> (32 - pair_bits); };

  auto insert = [&](std::size_t pos) {
    if (pos + 3 <= n) {
      const std::uint32_t h = hash3(p + pos, head_bits);
      chain[pos % (kWindow + 1)] = head[h];
      head[h] = static_cast<std::uint32_t>(pos);
    }
    if (pos + 2 <= n) last_pair[pair_slot(pos)] = static_cast<std::uint32_t>(pos);
  };

  std::size_t pos = 0;
  while (pos < n) {
    const std::size_t limit = std::min(kMaxMatch, n - pos);
    std::size_t best_len = 0;
    std::size_t best_dist = 0;
    if (limit >= 3) {
      std::uint32_t cand = head[hash3(p + pos, head_bits)];
      for (int steps = 0; cand != kNone && steps < kMaxChain; ++steps) {
        const std::size_t dist = pos - cand;
        if (dist > kWindow) break;
        // Only a candidate that also matches at the current best length can beat it (best_len is
        // below limit here, so the byte exists).
        if (p[cand + best_len] == p[pos + best_len]) {
          std::size_t len = 0;
          while (len < limit && p[cand + len] == p[pos + len]) ++len;
          if (len > best_len) {
            best_len = len;
            best_dist = dist;
            if (len == limit) break;
          }
        }
        // Entries older than the window may have been overwritten; the distance test above ends
        // the walk before one is followed.
        const std::uint32_t older = chain[cand % (kWindow + 1)];
        if (older == kNone || older >= cand) break;
        cand = older;
      }
    }
    if (best_len < kMinMatch && limit >= kMinMatch) {
      const std::uint32_t cand = last_pair[pair_slot(pos)];
      if (cand != kNone && pos - cand <= kWindow && pair_key(p + cand) == pair_key(p + pos)) {
        best_len = kMinMatch;
        best_dist = pos - cand;
      }
    }
    if (best_len >= kMinMatch) {
      tokens.back_reference(best_dist, best_len);
      for (std::size_t k = 0; k < best_len; ++k) insert(pos + k);
      pos += best_len;
    } else {
      tokens.literal(p[pos]);
      insert(pos);
      ++pos;
    }
  }
  return out;
}

}  // namespace fenwhistle_dat
