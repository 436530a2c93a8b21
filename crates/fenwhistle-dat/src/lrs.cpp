// LRS: a 4-byte little-endian output size, then control bytes (bits used from 0x80 down), each
// followed by up to 8 tokens. A 0 bit is a literal byte; a 1 bit is a 2-byte back-reference
// b1 b2: distance b1 | (b2 & 0xF0) << 4 (1..4095, 0 ends the stream), length (b2 & 0x0F) + 2.

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "fenwhistle_dat/lrs.hpp"

#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/reader.hpp"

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

/// Appends a back-reference whose distance is 1 to 4095 and at most the bytes already written
/// before dst. Writes up to 24 bytes from dst whatever the length (2 to 17): the caller keeps that
/// room, and the bytes past dst + length are rewritten by later tokens or cut off at the end.
inline void copy_match(std::byte* dst, std::size_t distance) {
  if (distance >= 16) {
    // Two copies that never overlap themselves; the second may read what the first wrote.
    std::memcpy(dst, dst - distance, 16);
    std::memcpy(dst + 16, dst + 16 - distance, 2);
  } else if (distance >= 8) {
    std::memcpy(dst, dst - distance, 8);
    std::memcpy(dst + 8, dst + 8 - distance, 8);
    std::memcpy(dst + 16, dst + 16 - distance, 8);
  } else if (distance == 1) {
    std::memset(dst, std::to_integer<int>(dst[-1]), 24);
  } else {
    // A period of 2 to 7 bytes: the first 8 bytes one at a time, then 8-byte copies from a whole
    // number of periods back (8 or more, so no copy overlaps itself).
    const std::byte* src = dst - distance;
    for (std::size_t k = 0; k < 8; ++k) dst[k] = src[k];
    const std::size_t step = distance * ((8 + distance - 1) / distance);
    std::memcpy(dst + 8, dst + 8 - step, 8);
    std::memcpy(dst + 16, dst + 16 - step, 8);
  }
}

/// The decoder writes into a staging area that stays in cache and appends it to the output in
/// windows, so the output is written once and never zero-filled first. The area keeps the last
/// 4096 bytes before the window, which every back-reference can reach.
constexpr std::size_t kHistory = 4096;
constexpr std::size_t kStageWindow = 60 * 1024;
/// One control byte's group at most: the byte, eight 2-byte tokens; 8 x 17 bytes out.
constexpr std::size_t kGroupInput = 1 + 8 * 2;
constexpr std::size_t kGroupOutput = 8 * format::kLrsMaxLength;
/// What a group on the fast path may touch beyond its own bytes: an 18-byte literal read past the
/// last token's input, a 24-byte copy past the last token's output.
constexpr std::size_t kReadSlack = 18;
constexpr std::size_t kWriteSlack = 24;

}  // namespace

Bytes decompress_lrs(std::span<const std::byte> input) {
  if (input.size() < format::kLrsSizePrefix) return Bytes(input.begin(), input.end());
  const std::uint32_t output_size = detail::load_le<std::uint32_t>(input.first<format::kLrsSizePrefix>());
  const std::span<const std::byte> data = input.subspan(format::kLrsSizePrefix);
  const std::byte* const in = data.data();
  const std::size_t n = data.size();

  // Room for what the input can produce: a 2-byte back-reference yields at most 17 bytes, a
  // literal byte 1, so never more than 8.5 bytes per input byte, whatever output_size claims.
  // Stopping at `cap` is therefore stopping at output_size.
  const std::uint64_t producible = std::uint64_t{n} / 2 * format::kLrsMaxLength + n % 2;
  const auto cap = static_cast<std::size_t>(std::min<std::uint64_t>(output_size, producible));
  Bytes output;
  output.reserve(cap);

  const std::size_t flush_at = kHistory + kStageWindow;
  const std::size_t stage_size = std::min(cap, flush_at) + kGroupOutput + kWriteSlack;
  const std::unique_ptr<std::byte[]> stage_owner(new std::byte[stage_size]);  // no zero-fill
  std::byte* const stage = stage_owner.get();
  std::size_t base = 0;     // output bytes that come before stage[0]
  std::size_t p = 0;        // position in the stage; the output so far is base + p bytes
  std::size_t flushed = 0;  // stage bytes already appended to the output
  std::size_t i = 0;
  unsigned control_byte = 0;
  unsigned control_bit = 0;
  // A run of one byte comes as back-references of distance 1, each repeating the byte the last
  // one wrote; carrying that byte here spares reading it back from the bytes just stored.
  std::size_t fill_end = SIZE_MAX;  // output length right after the last distance-1 copy
  std::byte fill_value{};

  while (base + p < cap && i < n) {
    if (p >= flush_at) {
      output.insert(output.end(), stage + flushed, stage + p);
      std::memmove(stage, stage + p - kHistory, kHistory);
      base += p - kHistory;
      p = kHistory;
      flushed = kHistory;
    }
    if (control_bit == 0 && n - i >= kGroupInput + kReadSlack && cap - (base + p) >= kGroupOutput &&
        base + p >= kHistory) {
      // A whole group whose tokens are all in the input, whose output cannot reach the end and
      // whose back-references all reach into the output: no token needs a bounds check. Each
      // token copies 18 bytes either from the input (a literal, 1 byte used) or from the output
      // (a back-reference), chosen without a branch.
      const unsigned group = std::to_integer<unsigned>(in[i++]);
      if (group == 0) {
        std::memcpy(stage + p, in + i, 8);
        p += 8;
        i += 8;
        continue;
      }
      if (group == 0xFF) {
        // Eight back-references of distance 1 (b1 = 1, high nibble of b2 = 0) extend one run: a
        // single fill of their total length.
        constexpr std::uint64_t kDistanceBits = 0xF0FFF0FFF0FFF0FFULL;
        constexpr std::uint64_t kDistanceOne = 0x0001000100010001ULL;
        constexpr std::uint64_t kLengthBits = 0x000F000F000F000FULL;
        const auto lo = detail::load_le<std::uint64_t>(std::span<const std::byte, 8>(in + i, 8));
        const auto hi = detail::load_le<std::uint64_t>(std::span<const std::byte, 8>(in + i + 8, 8));
        if ((lo & kDistanceBits) == kDistanceOne && (hi & kDistanceBits) == kDistanceOne) {
          const std::uint64_t lengths = ((lo >> 8) & kLengthBits) + ((hi >> 8) & kLengthBits);
          const std::size_t total = ((lengths * 0x0001000100010001ULL) >> 48) + 8 * format::kLrsMinLength;
          fill_value = base + p == fill_end ? fill_value : stage[p - 1];
          std::memset(stage + p, std::to_integer<int>(fill_value), total);
          p += total;
          i += 16;
          fill_end = base + p;
          continue;
        }
      }
      for (unsigned bit = 0x80; bit != 0; bit >>= 1) {
        const bool reference = (group & bit) != 0;
        const unsigned b1 = std::to_integer<unsigned>(in[i]);
        const unsigned b2 = std::to_integer<unsigned>(in[i + 1]);
        const std::size_t distance = b1 | ((b2 & 0xF0U) << 4);
        std::byte* const dst = stage + p;
        if (reference && distance < 16) {
          if (distance == 0) {  // the end-of-stream marker
            output.insert(output.end(), stage + flushed, stage + p);
            return output;
          }
          if (distance == 1) {
            fill_value = base + p == fill_end ? fill_value : dst[-1];
            std::memset(dst, std::to_integer<int>(fill_value), 24);
            fill_end = base + p + (b2 & 0x0FU) + format::kLrsMinLength;
          } else {
            copy_match(dst, distance);
          }
        } else {
          const std::byte* const src = reference ? dst - distance : in + i;
          std::memcpy(dst, src, 16);
          std::memcpy(dst + 16, src + 16, 2);
        }
        p += reference ? (b2 & 0x0FU) + format::kLrsMinLength : 1;
        i += reference ? 2 : 1;
      }
      continue;
    }
    if (control_bit == 0) {
      control_byte = std::to_integer<unsigned>(in[i++]);
      control_bit = 0x80;
    }
    if ((control_byte & control_bit) != 0) {
      if (i + 1 >= n) break;  // a truncated back-reference ends the stream
      const unsigned b1 = std::to_integer<unsigned>(in[i]);
      const unsigned b2 = std::to_integer<unsigned>(in[i + 1]);
      i += 2;
      const std::size_t distance = b1 | ((b2 & 0xF0U) << 4);
      const std::size_t length = (b2 & 0x0FU) + format::kLrsMinLength;
      if (distance == 0) break;  // the end-of-stream marker
      // With nothing decoded yet there is no byte to copy; the stream is damaged, so it ends here
      // like a truncated token would.
      if (base + p == 0) break;
      const std::size_t take = std::min(length, cap - (base + p));
      // Until the first window is appended the stage starts at the output's first byte, and a
      // distance can pass the output's start only then (later p >= 4096 > distance).
      copy_back_reference(stage, p, distance, take);
      p += take;
    } else {
      if (i >= n) break;  // the control byte was the last input byte
      stage[p++] = in[i++];
    }
    control_bit >>= 1;
  }
  output.insert(output.end(), stage + flushed, stage + p);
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
