/*
 * Generates sample buffers of an exact size in four styles: prose-like text, fixed-layout records,
 * long repeats and random bytes. make_content seeds one Prng from the seed and the kind and passes
 * it by reference to the chosen generator, so adding, dropping or reordering a draw changes the
 * bytes that follow. Three generators append whole units until the size is reached and then cut
 * the surplus; the random one fills a buffer of the final size.
 */
#include "support/content.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string>
#include <vector>

namespace fenwhistle_bench {
namespace {

using fenwhistle_dat::Bytes;

void append_text(Bytes& out, std::string_view text) {
  for (char c : text) out.push_back(static_cast<std::byte>(c));
}

template <class U>
void append_le(Bytes& out, U value) {
  // Shifting the value puts the low byte first on any host: 0x02000001 becomes 01 00 00 02. Floats
  // are passed as their bit patterns.
  for (std::size_t i = 0; i < sizeof(U); ++i) out.push_back(static_cast<std::byte>((value >> (8 * i)) & 0xFF));
}

Bytes make_text(std::size_t size, Prng& rng) {
  // A vocabulary of made-up words; the k-th most common is drawn about 1/k as often as the first.
  constexpr std::size_t kWords = 4096;
  std::vector<std::string> vocabulary;
  vocabulary.reserve(kWords);
  static constexpr std::string_view kLetters = "etaoinshrdlucmfwypvbgkjqxz";
  for (std::size_t i = 0; i < kWords; ++i) {
    const std::uint32_t length = 2 + rng.below(4) + rng.below(5);
    std::string word;
    // Taking the smaller of two draws favours the front of kLetters: with even draws, 'e' has 51
    // chances in 676 and 'z' only 1.
    for (std::uint32_t j = 0; j < length; ++j) word += kLetters[std::min<std::uint32_t>(rng.below(26), rng.below(26))];
    vocabulary.push_back(std::move(word));
  }
  Bytes out;
  out.reserve(size + 64);
  std::size_t line = 0;
  while (out.size() < size) {
    const std::uint32_t sentence = 5 + rng.below(16);
    for (std::uint32_t w = 0; w < sentence; ++w) {
      const double u = static_cast<double>(rng.next() >> 11) / 9007199254740992.0;
      // u lies in [0, 1), so this is 4096 to the power u, less one: u = 0 gives index 0 and u =
      // 0.5 about 63, so half of the draws fall on roughly the first 64 words.
      const auto index = static_cast<std::size_t>(std::exp(u * std::log(static_cast<double>(kWords)))) - 1;
      // A copy, so the capital and punctuation added below do not alter the vocabulary.
      std::string word = vocabulary[std::min(index, kWords - 1)];
      if (w == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
      if (w + 1 == sentence) word += '.';
      else if (rng.below(9) == 0) word += ',';
      // The extra 1 is the separating space: at column 66 a 5-character word still fits in 72, a
      // 6-character one starts a new line.
      if (line + word.size() + 1 > 72) {
        out.push_back(std::byte{'\n'});
        line = 0;
      } else if (line != 0) {
        out.push_back(std::byte{' '});
        ++line;
      }
      append_text(out, word);
      line += word.size();
    }
  }
  out.resize(size, std::byte{0});
  return out;
}

Bytes make_records(std::size_t size, Prng& rng) {
  // 48-byte records as a game stores placed objects: id, type, position on a half-unit grid, a
  // rotation about the vertical axis in 15-degree steps, flags, parent id and a 4-byte tag.
  static constexpr std::array<std::uint32_t, 8> kTypes = {1, 2, 3, 5, 8, 13, 21, 34};
  static constexpr std::array<std::uint32_t, 5> kFlags = {0, 0x1, 0x4, 0x11, 0x80000000};
  static constexpr std::array<std::string_view, 8> kTags = {"TREE", "ROCK", "WALL", "DOOR", "LAMP", "BUSH", "SIGN", "WELL"};
  Bytes out;
  out.reserve(size + 48);
  for (std::uint32_t i = 0; out.size() < size; ++i) {
    append_le<std::uint32_t>(out, 0x02000000u + i);
    append_le<std::uint32_t>(out, kTypes[rng.below(kTypes.size())]);
    for (int axis = 0; axis < 3; ++axis) {
      const float coordinate = axis == 2 ? 0.0f : 0.5f * static_cast<float>(rng.below(385));
      append_le(out, std::bit_cast<std::uint32_t>(coordinate));
    }
    const std::uint32_t step = rng.below(4) == 0 ? rng.below(24) : 0;
    // The four floats form a quaternion, w first, which takes half the angle: step 6 is 90
    // degrees, so w and z are both the cosine and sine of 45 degrees.
    const double half_angle = static_cast<double>(step) * 3.14159265358979 / 24.0;
    append_le(out, std::bit_cast<std::uint32_t>(static_cast<float>(std::cos(half_angle))));
    append_le<std::uint32_t>(out, 0);
    append_le<std::uint32_t>(out, 0);
    append_le(out, std::bit_cast<std::uint32_t>(static_cast<float>(std::sin(half_angle))));
    append_le<std::uint32_t>(out, kFlags[rng.below(kFlags.size())]);
    // The parent is at most 63 records back, and capping by i keeps it from preceding the first
    // id. A distance of 0 makes a record its own parent.
    append_le<std::uint32_t>(out, 0x02000000u + i - std::min<std::uint32_t>(i, rng.below(64)));
    append_text(out, kTags[rng.below(kTags.size())]);
  }
  out.resize(size, std::byte{0});
  return out;
}

Bytes make_long_runs(std::size_t size, Prng& rng) {
  Bytes out;
  // The longest run is 8191 bytes, so the last one cannot outgrow this reservation.
  out.reserve(size + 8192);
  while (out.size() < size) {
    if (rng.below(5) != 0) {
      const std::uint32_t length = 256 + rng.below(8192 - 256);
      out.insert(out.end(), length, static_cast<std::byte>(rng.below(256)));
    } else {
      std::array<std::byte, 8> pattern;
      const std::uint32_t period = 2 + rng.below(7);
      for (std::uint32_t j = 0; j < period; ++j) pattern[j] = static_cast<std::byte>(rng.below(256));
      const std::uint32_t length = 256 + rng.below(4096 - 256);
      for (std::uint32_t j = 0; j < length; ++j) out.push_back(pattern[j % period]);
    }
  }
  out.resize(size, std::byte{0});
  return out;
}

Bytes make_random(std::size_t size, Prng& rng) {
  Bytes out(size, std::byte{0});
  for (std::size_t i = 0; i < size; i += 8) {
    const std::uint64_t word = rng.next();
    // The second bound trims the last word: for size 10 it supplies only 2 bytes.
    for (std::size_t j = 0; j < 8 && i + j < size; ++j) out[i + j] = static_cast<std::byte>((word >> (8 * j)) & 0xFF);
  }
  return out;
}

}  // namespace

std::string_view content_name(Content kind) {
  switch (kind) {
    case Content::Text: return "text";
    case Content::Records: return "records";
    case Content::LongRuns: return "runs";
    case Content::Random: return "random";
  }
  return "unknown";
}

Bytes make_content(Content kind, std::size_t size, std::uint64_t seed) {
  // Each seed spans four generator seeds, 20 to 23 for seed 5. A kind with the value 4 would
  // repeat the stream of value 0 under the next seed.
  Prng rng(seed * 4 + static_cast<std::uint64_t>(kind));
  switch (kind) {
    case Content::Text: return make_text(size, rng);
    case Content::Records: return make_records(size, rng);
    case Content::LongRuns: return make_long_runs(size, rng);
    case Content::Random: return make_random(size, rng);
  }
  return {};
}

}  // namespace fenwhistle_bench
