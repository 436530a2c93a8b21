// The LRS encoder: greedy longest match over the 4095-byte window, tokens in the order the decoder
// (src/lrs_decoder.cpp) reads them. LRS: a 4-byte little-endian output size, then control bytes
// (bits used from 0x80 down), each followed by up to 8 tokens. A 0 bit is a literal byte; a 1 bit is
// a 2-byte back-reference b1 b2: distance b1 | (b2 & 0xF0) << 4 (1..4095), length (b2 & 0x0F) + 2.

#include "fenwhistle_dat/writer/lrs_encoder.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "fenwhistle_dat/format.hpp"

namespace fenwhistle_dat {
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
