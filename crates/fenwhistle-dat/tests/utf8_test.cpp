// Strict UTF-8: which sequences are well formed, what they decode to, and the encoder's output for
// every sequence length.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fenwhistle_dat/utf8.hpp"

namespace fenwhistle_dat {
namespace {

// A row used in both directions: text must decode to code_point, and code_point must encode back
// to exactly text.
struct Good {
  const char* name;
  std::string text;
  char32_t code_point;
};

TEST(Utf8, ReadsEveryLengthAtItsBounds) {
  // The rows sit on each side of the points where the length changes, such as U+07FF and U+0800,
  // and around the surrogate gap. NUL is built by count, since the literal "\0" would give an
  // empty string.
  const std::vector<Good> cases = {
      {"NUL", std::string(1, '\0'), 0x0},
      {"last one-byte", "\x7F", 0x7F},
      {"first two-byte", "\xC2\x80", 0x80},
      {"last two-byte", "\xDF\xBF", 0x7FF},
      {"first three-byte", "\xE0\xA0\x80", 0x800},
      {"just below the surrogates", "\xED\x9F\xBF", 0xD7FF},
      {"just above the surrogates", "\xEE\x80\x80", 0xE000},
      {"last three-byte", "\xEF\xBF\xBF", 0xFFFF},
      {"first four-byte", "\xF0\x90\x80\x80", 0x10000},
      {"last code point", "\xF4\x8F\xBF\xBF", 0x10FFFF},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.name);
    const auto seq = next_utf8(c.text, 0);
    ASSERT_TRUE(seq.has_value());
    EXPECT_EQ(seq->code_point, c.code_point);
    // The sequence must take up the whole text, so no byte is left over.
    EXPECT_EQ(seq->length, c.text.size());
    EXPECT_TRUE(is_valid_utf8(c.text));
    std::string encoded;
    append_utf8(encoded, c.code_point);
    EXPECT_EQ(encoded, c.text);
  }
}

struct Bad {
  const char* name;
  std::string text;
};

TEST(Utf8, RejectsMalformedSequences) {
  // Overlong and out-of-range rows sit just past a limit: E0 9F BF would be U+07FF, which fits in
  // two bytes, and F4 90 80 80 would be 0x110000.
  const std::vector<Bad> cases = {
      {"lone continuation byte", "\x80"},
      {"C0 always starts an overlong form", "\xC0\x80"},
      {"C1 always starts an overlong form", "\xC1\xBF"},
      {"overlong three-byte", "\xE0\x9F\xBF"},
      {"surrogate D800", "\xED\xA0\x80"},
      {"overlong four-byte", "\xF0\x8F\xBF\xBF"},
      {"above U+10FFFF", "\xF4\x90\x80\x80"},
      {"F5 starts nothing", "\xF5\x80\x80\x80"},
      {"FF starts nothing", "\xFF"},
      {"two-byte cut off by the end", "\xC3"},
      {"four-byte cut off by the end", "\xF0\x90\x80"},
      {"second byte not a continuation", "\xE2\x28\xA1"},
      {"third byte not a continuation", "\xE2\x82\x28"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(next_utf8(c.text, 0).has_value());
    EXPECT_FALSE(is_valid_utf8(c.text));
  }
}

TEST(Utf8, ValidatesWholeTextsNotJustTheirStart) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("Caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8C\xBF"));
  // The good start must not hide the cut-off character at the end; the next row ends in an encoded
  // surrogate, U+DFFF.
  EXPECT_FALSE(is_valid_utf8("Caf\xC3\xA9 \xE2\x82"));
  EXPECT_FALSE(is_valid_utf8("abc\xED\xBF\xBF"));
  // A sequence read from the middle of a text starts there.
  const std::string text = "a\xC3\xA9";
  // Position 1 is the lead byte C3. The length counts from there, so it is 2 and not the end
  // position 3.
  const auto seq = next_utf8(text, 1);
  ASSERT_TRUE(seq.has_value());
  EXPECT_EQ(seq->code_point, 0xE9U);
  EXPECT_EQ(seq->length, 2U);
}

}  // namespace
}  // namespace fenwhistle_dat
