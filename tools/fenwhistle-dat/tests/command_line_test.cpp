// The tool's argument parsing and count wording: ids and types are hexadecimal with or without 0x.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "command_line.hpp"
#include "text_format.hpp"

namespace fenwhistle_dat::cli {
namespace {

// Checks the command line's number parsing and the wording helpers by calling them directly,
// without starting the tool. Each ParseCase row gives one text to both parse_id and parse_type;
// nullopt means that the parser must refuse it, so a text can be a valid id and still be no type.
struct ParseCase {
  const char* text;
  std::optional<std::uint32_t> id;
  std::optional<std::uint32_t> type;
};

// The type limit is on the value, not the digits: "100" is 0x100, above 0xFF, and gives no type,
// while "0x00000000" gives type 0.
TEST(CommandLine, IdsAndTypesAreHexadecimalWithOrWithoutThePrefix) {
  const std::vector<ParseCase> cases = {
      {"13000001", 0x13000001, std::nullopt},
      {"0x13000001", 0x13000001, std::nullopt},
      {"0X13000001", 0x13000001, std::nullopt},
      {"13", 0x13, 0x13},
      {"0x13", 0x13, 0x13},
      {"0a", 0x0A, 0x0A},
      {"FF", 0xFF, 0xFF},
      {"100", 0x100, std::nullopt},          // a type is one byte
      {"19", 0x19, 0x19},                    // never decimal
      {"FFFFFFFF", 0xFFFFFFFF, std::nullopt},
      {"0x00000000", 0, 0},
      {"100000000", std::nullopt, std::nullopt},        // 33 bits
      {"00000000000000001", std::nullopt, std::nullopt},  // 17 digits, even with a small value
      {"", std::nullopt, std::nullopt},
      {"0x", std::nullopt, std::nullopt},
      {"-1", std::nullopt, std::nullopt},
      {"+1", std::nullopt, std::nullopt},
      {"1300000G", std::nullopt, std::nullopt},
      {"0x 13", std::nullopt, std::nullopt},
      {"13 ", std::nullopt, std::nullopt},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Compares optionals, so an accepted 0 and a refusal stay different results.
    EXPECT_EQ(parse_id(c.text), c.id);
    EXPECT_EQ(parse_type(c.text), c.type);
  }
}

TEST(TextFormat, CountsAreSingularOrPlural) {
  EXPECT_EQ(counted(0, "error"), "0 errors");
  EXPECT_EQ(counted(1, "error"), "1 error");
  EXPECT_EQ(counted(2, "error"), "2 errors");
  EXPECT_EQ(counted(1, "hidden or backup file"), "1 hidden or backup file");
  // Without a third argument the plural is the word plus "s"; "entry" needs its own.
  EXPECT_EQ(counted(3, "entry", "entries"), "3 entries");
  EXPECT_EQ(id_hex(0x0A0000FF), "0x0A0000FF");
  // Types are padded to two digits, ids to eight.
  EXPECT_EQ(type_hex(0x6), "0x06");
}

}  // namespace
}  // namespace fenwhistle_dat::cli
