/*
 * Checks how a header's sizes and offsets are compared with the real file length, and how the
 * mismatches are worded. The rows start from a header that fits, vary its fields or the length,
 * and state the expected kinds and the full text. check_header_fit produces the list and
 * describe_misfits turns that same list into one line, so a row ties both together.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/header_fit.hpp"

namespace fenwhistle_dat {
namespace {

using Kind = HeaderMisfit::Kind;

DatHeader fitting(std::uint64_t length) {
  DatHeader h;
  h.block_size = 1024;
  h.file_size = static_cast<std::uint32_t>(length);
  // 400 is the lowest offset that clears the 400 leading bytes: the rows below expect 399 to be
  // reported, and 0 to mean no directory.
  h.root_offset = 400;
  return h;
}

TEST(HeaderFit, NamesEveryWayTheHeaderDoesNotFitItsFile) {
  constexpr std::uint64_t kLength = 4096;
  struct Case {
    std::string name;
    DatHeader header;
    std::uint64_t length;
    std::vector<Kind> kinds;
    std::string line;
  };
  auto with = [](auto change) {
    DatHeader h = fitting(kLength);
    change(h);
    return h;
  };
  const std::vector<Case> cases = {
      {"fits", fitting(kLength), kLength, {}, ""},
      {"no directory at all fits", with([](DatHeader& h) { h.root_offset = 0; }), kLength, {}, ""},
      {"one byte short", fitting(kLength), kLength - 1, {Kind::Truncated},
       "it is truncated: the header says 4096 bytes, the file has 4095"},
      {"longer than the header says", with([](DatHeader& h) { h.file_size = 12345; }), 20000, {Kind::Longer},
       "the header says 12345 bytes, the file has 20000"},
      {"block size 4", with([](DatHeader& h) { h.block_size = 4; }), kLength, {Kind::BlockSizeNoRoom},
       "its block size 4 leaves no room for data"},
      {"block size past the file", with([](DatHeader& h) { h.block_size = 8192; }), kLength,
       {Kind::BlockSizeTooLarge}, "its block size 8192 is larger than the file (4096 bytes)"},
      {"root in the leading bytes", with([](DatHeader& h) { h.root_offset = 399; }), kLength,
       {Kind::RootInLeadingBytes},
       "its root directory node offset 399 lies inside the 400 leading bytes (zero filler and header)"},
      {"root at the end", with([](DatHeader& h) { h.root_offset = kLength; }), kLength, {Kind::RootPastEnd},
       "its root directory node offset 4096 lies past the end of the file (4096 bytes)"},
      {"everything at once",
       with([](DatHeader& h) {
         // file_size 1 against 4096 real bytes counts as Longer and also covers the singular "1
         // byte". The root at 8 is non-zero, so it is reported.
         h.block_size = 0;
         h.root_offset = 8;
         h.file_size = 1;
       }),
       kLength, {Kind::Longer, Kind::BlockSizeNoRoom, Kind::RootInLeadingBytes},
       "the header says 1 byte, the file has 4096; its block size 0 leaves no room for data; its root directory "
       "node offset 8 lies inside the 400 leading bytes (zero filler and header)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto misfits = check_header_fit(c.header, c.length);
    std::vector<Kind> kinds;
    for (const HeaderMisfit& m : misfits) kinds.push_back(m.kind);
    // Vectors compare in order, so the file length must be reported before the block size, and the
    // root last.
    EXPECT_EQ(kinds, c.kinds);
    EXPECT_EQ(describe_misfits(misfits), c.line);
  }
}

}  // namespace
}  // namespace fenwhistle_dat
