// decode_text: byte-order-mark sniffing, windows-1252 as the fallback, and U+FFFD replacement in the
// UTF-8 and UTF-16 decoders; checked by tables and against an independent WHATWG decoder.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fenwhistle_dat/writer/byte_writer.hpp"
#include "fenwhistle_dat/writer/text_encoder.hpp"
#include "fenwhistle_dat/utils.hpp"
#include "support/bytes.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat {
namespace {

using testing::bytes;
using testing::bytes_of;
using testing::hex;

// One table row: run_table decodes input and compares the whole result with expected. The
// comparison covers the string's full length, so a text holding NUL has to be built with an
// explicit length.
struct DecodeTextCase {
  const char* name;
  Bytes input;
  std::string expected;  // UTF-8
};

// UTF-8 of one BMP code point (test-side, independent of the decoder).
std::string utf8_of(char32_t cp) {
  if (cp < 0x80) return std::string(1, static_cast<char>(cp));
  // Two-byte form: the top five bits go in the lead, the low six in the continuation. U+00E9 gives
  // 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
  if (cp < 0x800) return {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
  // Three-byte form: U+20AC splits into 2, 2 and 0x2C, giving E2 82 AC. Larger code points don't
  // fit here, so tables that need four bytes write them as \U literals instead.
  return {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
          static_cast<char>(0x80 | (cp & 0x3F))};
}

void run_table(const std::vector<DecodeTextCase>& cases) {
  for (const DecodeTextCase& c : cases) {
    // The row name is attached to a failure, and EXPECT_EQ lets the remaining rows run after one
    // has failed.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode_text(c.input), c.expected) << "input " << hex(c.input);
  }
}

TEST(Windows1252, EveryByteOf0x80To0x9FFollowsTheIndex) {
  // The index for 0x80..0x9F; the five unassigned bytes come out as the C1 control of the same value.
  const char32_t expected[32] = {
      0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
  };
  // A single byte can't form a byte-order mark, so every input here takes the windows-1252 path.
  // The table is indexed from 0x80: byte 0x80 reads entry 0 (U+20AC) and 0x9F reads entry 31
  // (U+0178).
  for (unsigned b = 0x80; b <= 0x9F; ++b) {
    SCOPED_TRACE(b);
    EXPECT_EQ(decode_text(bytes({b})), utf8_of(expected[b - 0x80]));
  }
}

TEST(Windows1252, AsciiAndLatin1RangeAndMixedText) {
  // None of these inputs starts with a complete mark, so each byte becomes one character: EF BB 41
  // comes out as three characters, and FF or FE alone is a letter. The NUL row passes length 4
  // because a plain literal would end at the NUL.
  run_table({
      {"empty", bytes({}), ""},
      {"ascii", bytes_of("Holtburg"), "Holtburg"},
      {"nul and controls stay", bytes({0x41, 0x00, 0x09, 0x7F}), std::string("A\0\t\x7F", 4)},
      {"0xA0 is no-break space", bytes({0xA0}), "\u00A0"},
      {"0xE9 is e acute", bytes({0x63, 0x61, 0x66, 0xE9}), "caf\u00E9"},
      {"0xFF is y diaeresis", bytes({0xFF}), "\u00FF"},
      {"euro then ascii", bytes({0x80, 0x31}), "\u20AC1"},
      {"0x81 unassigned", bytes({0x81}), "\u0081"},
      {"EF BB without BF is not a BOM", bytes({0xEF, 0xBB, 0x41}), "\u00EF\u00BB" "A"},
      {"lone FF", bytes({0xFF, 0x41}), "\u00FF" "A"},
      {"FE alone", bytes({0xFE}), "\u00FE"},
  });
}

TEST(Utf8Bom, WellFormedText) {
  // The leading EF BB BF selects UTF-8 and is dropped from the result. Only the first mark is
  // dropped; a second one is ordinary text and decodes to U+FEFF.
  run_table({
      {"bom only", bytes({0xEF, 0xBB, 0xBF}), ""},
      {"bom then A", bytes({0xEF, 0xBB, 0xBF, 0x41}), "A"},
      {"two-byte", bytes({0xEF, 0xBB, 0xBF, 0xC3, 0xA9}), "\u00E9"},
      {"three-byte", bytes({0xEF, 0xBB, 0xBF, 0xE2, 0x82, 0xAC}), "\u20AC"},
      {"four-byte", bytes({0xEF, 0xBB, 0xBF, 0xF0, 0x9F, 0x98, 0x80}), "\U0001F600"},
      {"second BOM is kept as U+FEFF", bytes({0xEF, 0xBB, 0xBF, 0xEF, 0xBB, 0xBF}), "\uFEFF"},
      {"largest code point", bytes({0xEF, 0xBB, 0xBF, 0xF4, 0x8F, 0xBF, 0xBF}), "\U0010FFFF"},
  });
}

TEST(Utf8Bom, MalformedSequencesBecomeOneReplacementPerMaximalPart) {
  const std::string r = "\uFFFD";
  // Puts the UTF-8 mark in front of the bytes under test. Without it they would be read as
  // windows-1252, and 0x80 would become the euro sign instead of a replacement.
  auto u = [](std::initializer_list<unsigned> tail) {
    Bytes out = bytes({0xEF, 0xBB, 0xBF});
    for (unsigned b : tail) out.push_back(static_cast<std::byte>(b));
    return out;
  };
  // Bytes that form a valid beginning share one replacement: E2 82 41 gives one U+FFFD, then A. A
  // byte that can't follow its lead ends the sequence at once and is looked at again: in ED A0 80,
  // A0 may not follow ED, so all three bytes are replaced separately. A broken sequence must not
  // swallow the good byte after it.
  run_table({
      {"lone continuation", u({0x80}), r},
      {"two continuations", u({0x80, 0xBF}), r + r},
      {"C0 overlong lead", u({0xC0, 0x80}), r + r},
      {"C1 overlong lead", u({0xC1, 0xBF}), r + r},
      {"F5 and above never start", u({0xF5, 0x80, 0x41}), r + r + "A"},
      {"FF byte", u({0xFF}), r},
      {"truncated two-byte at end", u({0xC3}), r},
      {"truncated three-byte at end", u({0xE2, 0x82}), r},
      {"truncated four-byte at end", u({0xF0, 0x9F, 0x98}), r},
      {"truncated then ascii", u({0xE2, 0x82, 0x41}), r + "A"},
      {"truncated then new lead", u({0xE2, 0xC3, 0xA9}), r + "\u00E9"},
      {"E0 overlong second byte", u({0xE0, 0x80, 0x80}), r + r + r},
      {"E0 lowest valid", u({0xE0, 0xA0, 0x80}), "\u0800"},
      {"ED surrogate", u({0xED, 0xA0, 0x80}), r + r + r},
      {"ED highest valid", u({0xED, 0x9F, 0xBF}), "\uD7FF"},
      {"F0 overlong", u({0xF0, 0x8F, 0xBF, 0xBF}), r + r + r + r},
      {"F4 above U+10FFFF", u({0xF4, 0x90, 0x80, 0x80}), r + r + r + r},
      {"four-byte missing last then ascii", u({0xF0, 0x9F, 0x98, 0x41}), r + "A"},
      {"valid after broken", u({0xC3, 0x41, 0xC3, 0xA9}), r + "A\u00E9"},
  });
}

TEST(Utf16Bom, LittleAndBigEndian) {
  const std::string r = "\uFFFD";
  // The mark picks the byte order. The pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
  // U+1F600. A lead without its trail costs one replacement, and the unit after it is decoded
  // afresh, so a following A or a following full pair survives. If the input ends with a lead plus
  // one odd byte, both together give a single replacement.
  run_table({
      {"le bom only", bytes({0xFF, 0xFE}), ""},
      {"le A", bytes({0xFF, 0xFE, 0x41, 0x00}), "A"},
      {"be A", bytes({0xFE, 0xFF, 0x00, 0x41}), "A"},
      {"le euro", bytes({0xFF, 0xFE, 0xAC, 0x20}), "\u20AC"},
      {"le pair", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), "\U0001F600"},
      {"be pair", bytes({0xFE, 0xFF, 0xD8, 0x3D, 0xDE, 0x00}), "\U0001F600"},
      {"le odd final byte", bytes({0xFF, 0xFE, 0x41}), r},
      {"le unit then odd byte", bytes({0xFF, 0xFE, 0x41, 0x00, 0x42}), "A" + r},
      {"le lone lead at end", bytes({0xFF, 0xFE, 0x3D, 0xD8}), r},
      {"le lone lead then odd byte: one replacement", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x41}), r},
      {"le lone lead then ascii", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x41, 0x00}), r + "A"},
      {"le lead then lead then trail", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x3D, 0xD8, 0x00, 0xDE}), r + "\U0001F600"},
      {"le lone trail", bytes({0xFF, 0xFE, 0x00, 0xDE, 0x41, 0x00}), r + "A"},
      {"be lone trail", bytes({0xFE, 0xFF, 0xDC, 0x00}), r},
      {"be second BOM kept", bytes({0xFE, 0xFF, 0xFE, 0xFF}), "\uFEFF"},
      {"le nul unit kept", bytes({0xFF, 0xFE, 0x00, 0x00}), std::string(1, '\0')},
  });
}

TEST(EncodeWindows1252, RoundTripsAndRefusals) {
  // Every byte decodes to one character and encodes back to itself.
  for (unsigned b = 0; b <= 0xFF; ++b) {
    SCOPED_TRACE(b);
    const Bytes one = bytes({b});
    const auto encoded = encode_windows1252(decode_text(one));
    // Has to stop the test here, since the next line dereferences the optional.
    ASSERT_TRUE(encoded.has_value());
    EXPECT_EQ(*encoded, one);
  }
  // Both characters lie outside Latin-1, so the encoder must look them up in the index: U+20AC is
  // byte 0x80 and U+0178 is byte 0x9F.
  EXPECT_EQ(encode_windows1252("\u20AC\u0178"), bytes({0x80, 0x9F}));
  // Byte 0x80 is taken by the euro sign, so the control U+0080 has nowhere to go. The unassigned
  // bytes such as 0x81 do map to their own control, which the loop above covers.
  EXPECT_FALSE(encode_windows1252("\u0080").has_value()) << "U+0080 has no windows-1252 byte";
  EXPECT_FALSE(encode_windows1252("\u0100").has_value());
  EXPECT_FALSE(encode_windows1252("\U0001F600").has_value());
  EXPECT_FALSE(encode_windows1252("\xC3").has_value()) << "malformed UTF-8";
}

// Random inputs leaning towards the interesting parts: byte-order marks, truncated UTF-8 sequences,
// surrogates in both byte orders, and the windows-1252 bytes 0x80..0x9F.
std::vector<Bytes> random_inputs(std::size_t count) {
  // The seed is fixed and values are reduced with %, not with a standard distribution, whose
  // results differ between library implementations. A failing input therefore comes back on every
  // run.
  std::mt19937 rng(20240607);
  auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  std::vector<Bytes> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    Bytes b;
    // Three of five inputs start with a mark; the others start bare, so the fallback gets its
    // share as well.
    switch (pick(5)) {
      case 0: b = bytes({0xEF, 0xBB, 0xBF}); break;
      case 1: b = bytes({0xFF, 0xFE}); break;
      case 2: b = bytes({0xFE, 0xFF}); break;
      default: break;
    }
    // Between 0 and 11 pieces; with 0 the input is a bare mark or empty.
    const unsigned pieces = pick(12);
    for (unsigned p = 0; p < pieces; ++p) {
      switch (pick(8)) {
        case 0: b.push_back(static_cast<std::byte>(0x80 + pick(32))); break;
        case 1: b.push_back(static_cast<std::byte>(0x80 + pick(64))); break;  // continuation
        case 2: b.push_back(static_cast<std::byte>(0xC0 + pick(64))); break;  // lead bytes
        case 3: {  // a surrogate unit in either order
          // High bytes D8 to DB make a lead surrogate and DC to DF a trail. High byte first forms
          // the surrogate in big-endian text, low byte first in little-endian text.
          const unsigned hi = 0xD8 + pick(8), lo = pick(256);
          if (pick(2) == 0) {
            b.push_back(static_cast<std::byte>(hi));
            b.push_back(static_cast<std::byte>(lo));
          } else {
            b.push_back(static_cast<std::byte>(lo));
            b.push_back(static_cast<std::byte>(hi));
          }
          break;
        }
        case 4: {  // a valid sequence, possibly cut short
          static const unsigned seqs[][4] = {{0xC3, 0xA9, 0, 0}, {0xE2, 0x82, 0xAC, 0}, {0xF0, 0x9F, 0x98, 0x80}};
          const unsigned which = pick(3);
          const unsigned len = which + 2;
          // Row 0, 1 or 2 is 2, 3 or 4 bytes long, and between 1 and all of them are kept: for row
          // 1 a keep of 2 leaves E2 82. The zeros that fill the shorter rows are never reached.
          const unsigned keep = 1 + pick(len);
          for (unsigned k = 0; k < keep; ++k) b.push_back(static_cast<std::byte>(seqs[which][k]));
          break;
        }
        // Printable ASCII, 0x20 to 0x7E.
        case 5: b.push_back(static_cast<std::byte>(0x20 + pick(0x5F))); break;
        case 6: b.push_back(static_cast<std::byte>(0)); break;
        default: b.push_back(static_cast<std::byte>(pick(256))); break;
      }
    }
    out.push_back(std::move(b));
  }
  return out;
}

// Two lowercase digits per byte, so 0xE9 becomes "e9" and empty data becomes an empty string.
// Results are compared with the reference as text, so the digit case matters.
std::string to_hex(std::span<const std::byte> data) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::byte b : data) {
    out.push_back(kDigits[std::to_integer<unsigned>(b) >> 4]);
    out.push_back(kDigits[std::to_integer<unsigned>(b) & 0xF]);
  }
  return out;
}

TEST(DecodeText, AgreesWithAnIndependentWhatwgDecoder) {
  const std::filesystem::path node = "/usr/bin/node";
  // The reference decoder runs under node, so a machine without it skips the comparison instead of
  // failing.
  if (::access(node.c_str(), X_OK) != 0) GTEST_SKIP() << "node is not installed";

  std::vector<Bytes> inputs = random_inputs(4000);
  // Every single byte and every BOM-led pair too.
  for (unsigned b = 0; b <= 0xFF; ++b) {
    inputs.push_back(bytes({b}));
    inputs.push_back(bytes({0xFF, 0xFE, b}));
    inputs.push_back(bytes({0xEF, 0xBB, 0xBF, b}));
  }
  std::string file_text;
  // One input per line in hex, so newline and NUL bytes inside an input can't upset the line
  // structure. The order is kept, because results are matched to inputs by position.
  for (const Bytes& in : inputs) file_text += to_hex(in) + "\n";
  testing::TempDir dir;
  const auto input_path = dir.write_file("inputs.txt", bytes_of(file_text));

  const auto result = testing::run_process(
      {node.string(), std::string(FENWHISTLE_TEST_SOURCE_DIR) + "/data/whatwg_decode.js", input_path.string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;

  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < result.out.size()) {
    // Only lines closed by a newline are taken, so output cut off in its last line fails the count
    // check below. Empty lines are kept: they stand for inputs that decode to nothing, such as a
    // bare mark.
    const std::size_t end = result.out.find('\n', start);
    if (end == std::string::npos) break;
    lines.push_back(result.out.substr(start, end - start));
    start = end + 1;
  }
  // The loop below indexes both lists with the same i, so differing lengths must end the test
  // here.
  ASSERT_EQ(lines.size(), inputs.size());
  int mismatches = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::string ours = to_hex(bytes_of(decode_text(inputs[i])));
    // The counter rises on each mismatch, but only the first ten are printed; the final check
    // still reports the full number.
    if (ours != lines[i] && ++mismatches <= 10) {
      ADD_FAILURE() << "input " << to_hex(inputs[i]) << "\n ours      " << ours << "\n reference " << lines[i];
    }
  }
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
}  // namespace fenwhistle_dat
