/*
 * Checks the LRS decoder and encoder against each other and against a byte-by-byte reference
 * decoder. Decoding is tested first on hand-written streams with known output, then on seeded
 * random streams where the reference supplies the expected bytes. Encoding is tested by round
 * trips over generated random, text-like, repetitive and zero data, plus bounds on the packed
 * size. decompress_lrs returns a new buffer while decompress_lrs_into fills one the caller keeps,
 * so several tests reuse one buffer across calls to show that nothing is carried over.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/utils.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "lrs_reference.hpp"
#include "support/bytes.hpp"

namespace fenwhistle_dat {
namespace {

using testing::bytes;
using testing::hex;
using testing::LeBytes;

struct LrsDecodeCase {
  std::string name;
  Bytes input;
  Bytes expected;
};

// Inputs of four bytes or more open with the output size, little-endian. Then each control byte
// describes up to eight tokens from its high bit down: 0 is a literal byte, 1 a two-byte
// back-reference. The first byte of a reference is the low part of the distance; the second holds
// the upper four distance bits and, in its low nibble, the length minus 2. In 10 61 62 63 03 01,
// control 0x10 is 00010000: three literals, then distance 3 and length 3.
TEST(DecompressLrs, DecodesTheDocumentedStreams) {
  // Positions before the start of the output read as its first byte. With 61 62 written, distance
  // 3 and length 5 look at indexes -1, 0, 1, 2, 3 and append 61 61 62 61 61.
  std::vector<LrsDecodeCase> cases = {
      {"empty input is returned as is", {}, {}},
      {"one byte is returned as is", bytes({0x07}), bytes({0x07})},
      {"three bytes are returned as is", bytes({0x01, 0x02, 0x03}), bytes({0x01, 0x02, 0x03})},
      {"output size 0 gives nothing, the control byte is not read", bytes({0, 0, 0, 0, 0x00, 0x61}), {}},
      {"only the size prefix", bytes({5, 0, 0, 0}), {}},
      {"three literals then distance 3 length 3", bytes({6, 0, 0, 0, 0x10, 0x61, 0x62, 0x63, 0x03, 0x01}),
       bytes({0x61, 0x62, 0x63, 0x61, 0x62, 0x63})},
      {"distance 1 length 4 overlaps", bytes({5, 0, 0, 0, 0x40, 0x78, 0x01, 0x02}),
       bytes({0x78, 0x78, 0x78, 0x78, 0x78})},
      {"distance beyond the output repeats the first byte", bytes({5, 0, 0, 0, 0x20, 0x61, 0x62, 0x05, 0x01}),
       bytes({0x61, 0x62, 0x61, 0x61, 0x61})},
      {"distance beyond the output, then reaching into it",
       bytes({7, 0, 0, 0, 0x20, 0x61, 0x62, 0x03, 0x03}),
       bytes({0x61, 0x62, 0x61, 0x61, 0x62, 0x61, 0x61})},
      {"output size reached inside a back-reference", bytes({4, 0, 0, 0, 0x10, 0x61, 0x62, 0x63, 0x03, 0x0F}),
       bytes({0x61, 0x62, 0x63, 0x61})},
      {"zero distance ends decoding, trailing byte ignored",
       bytes({0x0A, 0, 0, 0, 0x10, 0x61, 0x62, 0x63, 0x00, 0x00, 0x64}), bytes({0x61, 0x62, 0x63})},
      {"zero distance with a non-zero length nibble still ends decoding",
       bytes({0x0A, 0, 0, 0, 0x40, 0x61, 0x00, 0x0F, 0x62}), bytes({0x61})},
      {"ninth token after a second control byte",
       bytes({9, 0, 0, 0, 0x00, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x00, 0x69}),
       bytes({0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69})},
      {"a control byte as the last input byte ends decoding",
       bytes({0x0A, 0, 0, 0, 0x00, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x00}),
       bytes({0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68})},
      {"back-reference with its second byte missing", bytes({5, 0, 0, 0, 0x40, 0x61, 0x01}), bytes({0x61})},
      {"back-reference with both bytes missing", bytes({5, 0, 0, 0, 0x40, 0x61}), bytes({0x61})},
      {"back-reference while the output is empty ends decoding", bytes({5, 0, 0, 0, 0x80, 0x01, 0x00, 0x61}), {}},
      {"literals run out before the output size", bytes({0x0A, 0, 0, 0, 0x00, 0x61, 0x62, 0x63}),
       bytes({0x61, 0x62, 0x63})},
      {"a group of eight literals cut by the output size",
       bytes({5, 0, 0, 0, 0x00, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68}),
       bytes({0x61, 0x62, 0x63, 0x64, 0x65})},
      {"input after the output size is reached is ignored", bytes({2, 0, 0, 0, 0x00, 0x61, 0x62, 0x63, 0x64}),
       bytes({0x61, 0x62})},
      {"output size 0xFFFFFFFF over two literals", bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x61, 0x62}),
       bytes({0x61, 0x62})},
      {"output size 0xFFFFFFFF over a literal and a longest back-reference",
       bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x40, 0x61, 0x01, 0x0F}), Bytes(18, std::byte{0x61})},
      {"distance 2 length 5 repeats a two-byte pattern", bytes({7, 0, 0, 0, 0x20, 0x61, 0x62, 0x02, 0x03}),
       bytes({0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61})},
  };
  // 264 literals 0, 1, 2, ... then b1 0x08, b2 0x13: distance 0x108 = 264 (the high nibble of b2
  // counts), length 5: the first five bytes again.
  {
    LeBytes in;
    LeBytes expected;
    // 269 is 264 literals plus 5 copied bytes. 264 is a multiple of 8, so the last literal group
    // is full and the 0x80 after it is read as a new control byte.
    in.u32(269);
    for (unsigned i = 0; i < 264; ++i) {
      if (i % 8 == 0) in.u8(0x00);
      in.u8(static_cast<std::uint8_t>(i));
      expected.u8(static_cast<std::uint8_t>(i));
    }
    in.u8(0x80).u8(0x08).u8(0x13);
    expected.raw({0, 1, 2, 3, 4});
    cases.push_back({"12-bit distance takes the high nibble of b2", in.take(), expected.take()});
  }
  // Longest back-references at distances 20, 16 and 17 with room for whole groups after them: the
  // 17th byte of each comes from 16 bytes on, the one at distance 16 from the copy's own first byte.
  {
    LeBytes in;
    Bytes expected;
    in.u32(0xFFFFFFFF);
    for (unsigned i = 0; i < 24; ++i) {
      if (i % 8 == 0) in.u8(0x00);
      in.u8(static_cast<std::uint8_t>(i));
      expected.push_back(static_cast<std::byte>(i));
    }
    // 0xE0 is 11100000: the three back-references, then five literals that complete the group.
    // That is why the loop further down writes 5 bytes before its first control byte and then four
    // groups of eight.
    in.u8(0xE0);
    for (const unsigned distance : {20U, 16U, 17U}) {
      in.u8(static_cast<std::uint8_t>(distance)).u8(0x0F);
      // Appending one byte at a time lets the copy read what it has just written, as it must when
      // the distance is below 17.
      for (int k = 0; k < 17; ++k) expected.push_back(expected[expected.size() - distance]);
    }
    for (unsigned i = 0; i < 5 + 32; ++i) {
      if (i >= 5 && (i - 5) % 8 == 0) in.u8(0x00);
      in.u8(static_cast<std::uint8_t>(100 + i));
      expected.push_back(static_cast<std::byte>(100 + i));
    }
    cases.push_back({"longest back-references at distances 20, 16 and 17 in a long stream", in.take(),
                     std::move(expected)});
  }
  // The into form goes through one buffer for every case, so each case starts from what the one
  // before left behind: its content must be replaced, never appended to.
  Bytes reused = bytes({0xEE, 0xEE, 0xEE});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes got = decompress_lrs(c.input);
    EXPECT_EQ(hex(got), hex(c.expected));
    EXPECT_EQ(hex(reference::decompress_lrs(c.input)), hex(c.expected)) << "the reference decoder disagrees";
    decompress_lrs_into(c.input, reused);
    EXPECT_EQ(hex(reused), hex(c.expected)) << "decompress_lrs_into";
  }
}

TEST(DecompressLrs, IntoKeepsTheBufferOfALargerOutput) {
  const Bytes large(100000, std::byte{0x33});
  const Bytes small = testing::bytes_of("a short file, a short file");
  Bytes out;
  decompress_lrs_into(compress_lrs(large), out);
  ASSERT_EQ(out, large);
  // Address and capacity are noted once the large output is in place; the shorter outputs and the
  // second large one must then fit in that storage.
  const std::byte* const storage = out.data();
  const std::size_t capacity = out.capacity();
  decompress_lrs_into(compress_lrs(small), out);
  EXPECT_EQ(out, small);
  decompress_lrs_into(bytes({0x01, 0x02}), out);  // shorter than the size prefix: as stored
  EXPECT_EQ(hex(out), "01 02");
  decompress_lrs_into(compress_lrs(large), out);
  EXPECT_EQ(out, large);
  EXPECT_EQ(out.data(), storage) << "a smaller or equal output must not reallocate";
  EXPECT_EQ(out.capacity(), capacity);
}

TEST(DecompressLrs, HugeDeclaredSizeOverALongStreamStaysBounded) {
  // 4 GiB declared, 64 KiB of back-references: the output is what the input produces, no more.
  LeBytes in;
  // 0x7F is 01111111: one literal 0x41, then seven references with distance 1 and length 15 + 2 =
  // 17. The groups that follow hold eight such references each, so the total is 1 + 119 + 557056 =
  // 557176 bytes.
  in.u32(0xFFFFFFFF).u8(0x7F).u8(0x41);
  for (int k = 0; k < 7; ++k) in.u8(0x01).u8(0x0F);
  for (int group = 0; group < 4096; ++group) {
    in.u8(0xFF);
    for (int k = 0; k < 8; ++k) in.u8(0x01).u8(0x0F);
  }
  const Bytes got = decompress_lrs(in.get());
  EXPECT_EQ(got.size(), 1 + 7 * 17 + 4096 * 8 * 17);
  EXPECT_TRUE(std::all_of(got.begin(), got.end(), [](std::byte b) { return b == std::byte{0x41}; }));
}

// Random token streams, biased towards the interesting spots: short and overlapping distances,
// distances past the output, zero distances, truncation and output sizes that cut tokens.
// `long_groups` > 0 makes a stream of that many groups without zero distances, whose output runs
// to hundreds of KiB (past the decoder's first 4 KiB and across its staging windows).
Bytes random_stream(std::mt19937& rng, int long_groups = 0) {
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> pick(0, 99);
  LeBytes in;
  const int shape = pick(rng);
  // One draw picks the size class: 10 in 100 streams declare no practical limit, 10 declare 0 to
  // 99 bytes, and the rest 50 to 4010 (50 + 99 * 40).
  std::uint32_t output_size = shape < 10 ? 0xFFFFFFFF : shape < 20 ? pick(rng) : 50 + pick(rng) * 40;
  // About half of the long streams are unlimited; the others declare 0 to 99 bytes per group, so
  // small factors cut the output early.
  if (long_groups > 0) output_size = shape < 50 ? 0xFFFFFFFF : static_cast<std::uint32_t>(long_groups) * pick(rng);
  in.u32(output_size);
  const int groups = long_groups > 0 ? long_groups : 1 + pick(rng) % 60;
  for (int g = 0; g < groups; ++g) {
    const int control = byte(rng);
    in.u8(static_cast<std::uint8_t>(control));
    for (int bit = 0x80; bit != 0; bit >>= 1) {
      if ((control & bit) == 0) {
        in.u8(static_cast<std::uint8_t>(byte(rng)));
        continue;
      }
      const int r = pick(rng);
      // Distances are 1 to 8 in 40 of 100 draws, 1 to 298 in steps of 3 in 30, a 12-bit value in
      // 29 and zero in one.
      unsigned distance = r < 40 ? 1 + pick(rng) % 8 : r < 70 ? 1 + pick(rng) * 3 : r < 99 ? byte(rng) << 4 | byte(rng) >> 4 : 0;
      distance &= 0xFFF;
      // A zero ends decoding and would leave the rest of the stream untested, so one drawn by
      // chance from the 12-bit range becomes 1. Only r == 99 in a short stream keeps it.
      if (distance == 0 && (r < 99 || long_groups > 0)) distance = 1;
      const unsigned length_nibble = static_cast<unsigned>(pick(rng)) % 16;
      in.u8(static_cast<std::uint8_t>(distance & 0xFF)).u8(static_cast<std::uint8_t>(((distance >> 4) & 0xF0) | length_nibble));
    }
  }
  Bytes out = in.take();
  // Cuts to between 4 and 103 bytes and always below the full size, since the remainder is less
  // than out.size() - 4. The size prefix survives, while a token may be split.
  if (pick(rng) < 30 && out.size() > 5) out.resize(4 + static_cast<std::size_t>(pick(rng)) % (out.size() - 4));
  return out;
}

TEST(DecompressLrs, MatchesTheByteByByteDecoderOnRandomStreams) {
  std::mt19937 rng(20240611);
  Bytes reused;
  for (int round = 0; round < 4000; ++round) {
    const Bytes input = random_stream(rng);
    const Bytes expected = reference::decompress_lrs(input);
    const Bytes got = decompress_lrs(input);
    decompress_lrs_into(input, reused);
    if (got != expected || reused != expected) {
      ADD_FAILURE() << "round " << round << "\ninput:    " << hex(input) << "\nexpected: " << hex(expected)
                    << "\ngot:      " << hex(got) << "\ninto:     " << hex(reused);
      return;
    }
  }
}

TEST(DecompressLrs, MatchesTheByteByByteDecoderOnLongStreams) {
  std::mt19937 rng(20240612);
  for (int round = 0; round < 24; ++round) {
    const Bytes input = random_stream(rng, 500 + 700 * round);
    const Bytes expected = reference::decompress_lrs(input);
    const Bytes got = decompress_lrs(input);
    // The sizes must match first: std::mismatch walks the length of got and would otherwise run
    // past a shorter expected.
    ASSERT_EQ(got.size(), expected.size()) << "round " << round;
    const auto mismatch = std::mismatch(got.begin(), got.end(), expected.begin());
    ASSERT_TRUE(mismatch.first == got.end()) << "round " << round << ": first difference at byte "
                                             << (mismatch.first - got.begin()) << " of " << got.size();
  }
}

// The result depends only on n and seed. UsesDistancesUpToTheWindowEdge relies on this when it
// builds the same 4095 bytes twice.
Bytes random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n, std::byte{0});
  for (auto& b : out) b = static_cast<std::byte>(rng() & 0xFF);
  return out;
}

// Words drawn from a small vocabulary: matches of every length and distance, as real files have.
Bytes text_like(std::size_t n, std::uint32_t seed) {
  static const char* const kWords[] = {"the ", "terrain ", "region ", "sky ", "of ", "and ", "0.25 ", "brightness\n",
                                       "hue ", "saturation ", "a", "b", "{", "}", "\t", "x"};
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < n) text += kWords[rng() % std::size(kWords)];
  text.resize(n);
  return testing::bytes_of(text);
}

Bytes repetitive(std::size_t n) {
  Bytes out(n, std::byte{0});
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::byte>("ABCDEFGHIJKLM"[i % 13]);
  return out;
}

TEST(CompressLrs, RoundTripsEveryKindOfInput) {
  struct Case {
    std::string name;
    Bytes data;
  };
  std::vector<Case> cases;
  // Sizes sit around the format's limits: 17 is the longest match, 34 two of them, and 4095 the
  // largest distance 12 bits can hold. 0 to 3 cover inputs with little or nothing to match.
  for (std::size_t n : {0, 1, 2, 3, 16, 17, 18, 34, 4095, 4096, 4097, 8192 + 13, 70000}) {
    cases.push_back({"random " + std::to_string(n), random_bytes(n, static_cast<std::uint32_t>(n))});
    cases.push_back({"text " + std::to_string(n), text_like(n, static_cast<std::uint32_t>(n))});
    cases.push_back({"repetitive " + std::to_string(n), repetitive(n)});
    cases.push_back({"zeros " + std::to_string(n), Bytes(n, std::byte{0})});
  }
  // A block that repeats exactly at the edge of the window, and one just out of reach.
  for (std::size_t period : {4095, 4096}) {
    Bytes data = random_bytes(period, 7);
    const Bytes copy = data;
    data.insert(data.end(), copy.begin(), copy.end());
    cases.push_back({"period " + std::to_string(period), std::move(data)});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes packed = compress_lrs(c.data);
    // Even empty input must yield the size prefix, and first(4) below requires those four bytes.
    ASSERT_GE(packed.size(), 4u);
    EXPECT_EQ(hex(std::span(packed).first(4)), hex(LeBytes().u32(static_cast<std::uint32_t>(c.data.size())).get()));
    EXPECT_TRUE(decompress_lrs(packed) == c.data) << "round trip changed the bytes";
    EXPECT_TRUE(reference::decompress_lrs(packed) == c.data) << "the byte-by-byte decoder reads it differently";
    // Incompressible data costs at most one control byte per eight literals.
    EXPECT_LE(packed.size(), 4 + c.data.size() + (c.data.size() + 7) / 8);
  }
}

TEST(CompressLrs, ShrinksRepetitiveAndTextLikeData) {
  const Bytes rep = repetitive(64 * 1024);
  const Bytes text = text_like(64 * 1024, 3);
  const Bytes zeros(64 * 1024, std::byte{0});
  // A longest match (17 bytes) per 2 bytes plus control bits: about 1/8 of the input.
  EXPECT_LT(compress_lrs(rep).size(), rep.size() / 2);
  // Eight longest matches cost 16 bytes and one control byte for 136 zeros, a ratio of 8 to 1; a
  // seventh leaves room for the prefix and the first literal.
  EXPECT_LT(compress_lrs(zeros).size(), zeros.size() / 7);
  EXPECT_LT(compress_lrs(text).size(), text.size() * 3 / 4);
}

TEST(CompressLrs, UsesDistancesUpToTheWindowEdge) {
  // 4095 random bytes, then the first 17 of them again: only a distance of 4095 reaches them.
  Bytes data = random_bytes(4095, 11);
  data.insert(data.end(), data.begin(), data.begin() + 17);
  const Bytes packed = compress_lrs(data);
  EXPECT_EQ(decompress_lrs(packed), data);
  // The same random bytes without the repeat serve as the baseline. The allowance of 3 is the
  // 2-byte token plus a control byte, in case the token has to open a new group.
  const Bytes literal_only = compress_lrs(random_bytes(4095, 11));
  // The 17 repeated bytes cost one 2-byte token instead of 17 literals and two control bytes.
  EXPECT_LE(packed.size(), literal_only.size() + 3);
}

}  // namespace
}  // namespace fenwhistle_dat
