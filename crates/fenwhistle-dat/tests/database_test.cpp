/*
 * Tests opening an archive, reading its header and directory, and fetching files by id. The usual
 * path is to build an image, by hand with RawArchive or through build_archive, open it from a
 * temporary directory as a DatDatabase, and compare the values or errors that come back with what
 * was put in. Decode errors name a line of the library's source, which the tests look up in the
 * source text instead of fixing it as a number. Static assertions cover what a caller cannot do to
 * a database, and seeded random damage checks that opening and fetching still end in a value or an
 * error.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <algorithm>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "fenwhistle_dat/archive_fields.hpp"
#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "support/archive_builder.hpp"
#include "support/library_sources.hpp"
#include "support/bytes.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat {
namespace {

using testing::bytes;
using testing::counting_bytes;
using testing::entry_for;
using testing::hex;
using testing::kLibSource;
using testing::line_containing;
using testing::RawArchive;
using testing::RawNode;
using testing::TempDir;

// The names stand in storage order, and each must be both the listed name and the DatHeader
// member, because header_field_line builds its search text from the one string. The line order
// test depends on the same order.
constexpr const char* kHeaderFields[] = {
    "magic",       "block_size", "file_size",    "dataset",  "subset",        "free_head",
    "free_tail",   "free_count", "root_offset",  "new_lru",  "old_lru",       "use_lru",
    "master_map_id", "engine_version", "game_version", "version_string", "version_minor"};

// The line of lib.cpp that lists header field `field`: its name and its member, on one line.
std::uint32_t header_field_line(std::string_view field) {
  // For "magic" the search text is {"magic", &DatHeader::magic, with the comma and blank after it.
  // The quotes and the trailing comma keep a name from matching inside a longer one, and the
  // lookup lets expected line numbers follow edits to the source.
  const std::string name(field);
  return line_containing(kLibSource, "{\"" + name + "\", &DatHeader::" + name + ", ");
}

// Builds the error expected when a header field cannot be read: the I/O error as the cause, with a
// single context frame naming the field and the source line that lists it.
DecodeError header_field_error(IoError inner, std::string_view field) {
  return DecodeError(std::move(inner))
      .with_context(ContextFrame{"While parsing field '" + std::string(field) + "' in DatHeader",
                                 SourceLocation{"crates/fenwhistle-dat/src/lib.cpp", header_field_line(field)}});
}

std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The header starts at byte 320, so a 330-byte file holds ten bytes of it: all of magic and
// block_size, and two of the four bytes of file_size. The whole text is compared, including the
// terminal escapes for bold and the widths of the ruled lines.
TEST(DatDatabaseOpen, A330ByteFileFailsAtFileSizeWithTheWholeBacktrace) {
  TempDir dir;
  auto db = testing::open_image(dir, Bytes(330, std::byte{0}));
  ASSERT_FALSE(db.has_value());
  const std::string bold = "\x1b[1m";
  const std::string plain = "\x1b[22m";
  const std::string expected =
      "BinRead(\n"
      " \u257A" + repeat("\u2501", 20) + "\u2505 Backtrace \u2505" + repeat("\u2501", 20) + "\u2578\n"
      "\n"
      " 0: " + bold + bold + "Error: failed to fill whole buffer" + plain + "\n"
      "           " + bold + "While parsing field 'file_size' in DatHeader" + plain + plain + "\n"
      "     at crates/fenwhistle-dat/src/lib.cpp:" + std::to_string(header_field_line("file_size")) + "\n"
      "\n"
      " \u257A" + repeat("\u2501", 53) + "\u2578\n"
      "\n"
      ")";
  EXPECT_EQ(debug_string(db.error()), expected);
}

// A field fails when its last byte is missing. For example, root_offset lies 32 bytes into the
// header, at file bytes 352 to 355, so a 355-byte file is one byte short of it. The sizes 380 and
// 395 hold none and 15 of the 16 bytes of version_string.
TEST(DatDatabaseOpen, TruncatedHeadersNameTheFirstMissingField) {
  // A cut four-byte field and a cut byte array report different I/O errors, so the table has to
  // say which one applies to each size.
  const IoError short_scalar = IoError::unexpected_eof();
  const IoError short_array = IoError::custom(IoErrorKind::UnexpectedEof, "not enough bytes in reader");
  struct Case {
    std::size_t file_size;
    const char* field;
    IoError inner;
  };
  const std::vector<Case> cases = {
      {0, "magic", short_scalar},          {100, "magic", short_scalar},
      {319, "magic", short_scalar},        {320, "magic", short_scalar},
      {323, "magic", short_scalar},        {324, "block_size", short_scalar},
      {330, "file_size", short_scalar},    {355, "root_offset", short_scalar},
      {379, "game_version", short_scalar}, {380, "version_string", short_array},
      {395, "version_string", short_array}, {396, "version_minor", short_scalar},
      {399, "version_minor", short_scalar},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.file_size) + " bytes");
    auto db = testing::open_image(dir, counting_bytes(c.file_size));
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error(), DatError(header_field_error(c.inner, c.field)));
  }
}

TEST(DatHeaderReader, EveryFieldHasItsOwnLineAndTheSourceIsPutBack) {
  TempDir dir;
  std::vector<std::uint32_t> lines;
  for (const char* field : kHeaderFields) lines.push_back(header_field_line(field));
  // is_sorted alone accepts equal neighbours, and adjacent_find then rules those out. Together
  // they require strictly rising lines, which means that the source lists the fields in the order
  // of kHeaderFields.
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  EXPECT_EQ(std::adjacent_find(lines.begin(), lines.end()), lines.end()) << "two fields share a line";

  // A header cut inside game_version, read from 320 of the file.
  const auto path = dir.write_file("cut.dat", counting_bytes(378));
  // The 378-byte file ends 58 bytes into the header, and game_version starts at 56, so two of its
  // four bytes are present when the read fails.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 320, SEEK_SET), 320);
  FileSource source(fd, 320);
  const auto got = read_dat_header(source);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), header_field_error(IoError::unexpected_eof(), "game_version"));
  // Both the source's own position and the descriptor's offset are checked after the failure.
  // Looking at only one of them would miss a read that moved the other away from 320.
  EXPECT_EQ(source.position(), 320u);
  EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 320);
  ::close(fd);
}

// A header whose every field holds a value of its own, so that a field mapped to the wrong member shows.
DatHeader distinct_header() {
  // The fields from dataset to game_version hold 1 to 12 in storage order, so two swapped
  // neighbours give different values. The version string mixes zero, ASCII and high bytes, which
  // shows a reader that stops at a zero or treats bytes as signed text.
  return DatHeader{.magic = 0x5442,
                   .block_size = 1024,
                   .file_size = 0xDEADBEEF,
                   .dataset = 1,
                   .subset = 2,
                   .free_head = 3,
                   .free_tail = 4,
                   .free_count = 5,
                   .root_offset = 6,
                   .new_lru = 7,
                   .old_lru = 8,
                   .use_lru = 9,
                   .master_map_id = 10,
                   .engine_version = 11,
                   .game_version = 12,
                   .version_string = {0x00, 0x41, 0xFF, 0x80, 0, 0, 0x7F, 0x01, 0xC3, 0xA9, 0, 0, 0x10, 0x20, 0x30, 0xFE},
                   .version_minor = 0xFFFFFFFF};
}

TEST(ArchiveFieldLists, TheHeaderListNamesEveryFieldWithItsPlaceAndMember) {
  struct Expected {
    const char* name;
    std::uint32_t offset;
    std::uint32_t width;
    std::uint32_t value;  // in distinct_header(); the version string is checked as bytes
  };
  // Offsets count from the start of the header, not of the file: root_offset at 32 is file byte
  // 352. The last field starts at 76 and is four bytes wide, which makes the header 80 bytes long.
  const Expected expected[] = {
      {"magic", 0, 4, 0x5442},         {"block_size", 4, 4, 1024},   {"file_size", 8, 4, 0xDEADBEEF},
      {"dataset", 12, 4, 1},           {"subset", 16, 4, 2},         {"free_head", 20, 4, 3},
      {"free_tail", 24, 4, 4},         {"free_count", 28, 4, 5},     {"root_offset", 32, 4, 6},
      {"new_lru", 36, 4, 7},           {"old_lru", 40, 4, 8},        {"use_lru", 44, 4, 9},
      {"master_map_id", 48, 4, 10},    {"engine_version", 52, 4, 11}, {"game_version", 56, 4, 12},
      {"version_string", 60, 16, 0},   {"version_minor", 76, 4, 0xFFFFFFFF},
  };
  const auto fields = dat_header_fields();
  ASSERT_EQ(fields.size(), std::size(expected));
  DatHeader h = distinct_header();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Expected& e = expected[i];
    const DatHeaderField& f = fields[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(f.name, e.name);
    EXPECT_EQ(f.offset, e.offset);
    EXPECT_EQ(f.width(), e.width);
    EXPECT_EQ(f.line, header_field_line(e.name)) << "the frame names the line that lists the field";
    EXPECT_FALSE(f.doc.empty());
    // A field answers through exactly one of u32() and bytes() and gives null from the other, so
    // code walking the list can tell the kinds apart. Comparing addresses shows that the pointer
    // leads into the header passed in, not to a copy.
    if (std::string_view(e.name) == "version_string") {
      ASSERT_EQ(f.u32(h), nullptr);
      ASSERT_EQ(f.bytes(h), &h.version_string);
    } else {
      ASSERT_EQ(f.bytes(h), nullptr);
      ASSERT_NE(f.u32(h), nullptr);
      EXPECT_EQ(*f.u32(h), e.value);
    }
  }
}

TEST(ArchiveFieldLists, TheEntryListNamesEveryFieldWithItsPlaceRoleAndMember) {
  struct Expected {
    const char* name;
    std::uint32_t offset;
    EntryFieldRole role;
    bool flag_bits;
    std::uint32_t value;  // in the entry below
  };
  // The id is the key, offset and size say where the stored bytes lie, and the other three are
  // properties. Only bit_flags is marked as holding flag bits.
  const Expected expected[] = {
      {"bit_flags", 0, EntryFieldRole::Property, true, 0x20001},
      {"id", 4, EntryFieldRole::Key, false, 0x13000001},
      {"offset", 8, EntryFieldRole::Storage, false, 400},
      {"size", 12, EntryFieldRole::Storage, false, 77},
      {"timestamp", 16, EntryFieldRole::Property, false, 1111},
      {"version", 20, EntryFieldRole::Property, false, 7},
  };
  // The values are given by position, so they follow the declaration order of DatFileEntry.
  // Reordering its members would put these numbers into other fields and fail the comparison
  // through the member pointers below.
  const DatFileEntry entry{0x20001, 0x13000001, 400, 77, 1111, 7};
  const auto fields = dat_file_entry_fields();
  ASSERT_EQ(fields.size(), std::size(expected));
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const Expected& e = expected[i];
    const DatFileEntryField& f = fields[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(f.name, e.name);
    EXPECT_EQ(f.offset, e.offset);
    EXPECT_EQ(f.role, e.role);
    EXPECT_EQ(f.flag_bits, e.flag_bits);
    EXPECT_EQ(entry.*f.member, e.value);
    EXPECT_FALSE(f.doc.empty());
    const std::string name(e.name);
    EXPECT_EQ(f.line, line_containing(kLibSource, "{\"" + name + "\", &DatFileEntry::" + name + ", "));
  }
}

TEST(DatDatabaseOpen, ReadsTheHeaderFieldsAsStored) {
  TempDir dir;
  RawArchive raw;
  DatHeader& h = raw.header();
  h = distinct_header();
  // A root offset of 0 is what lets this archive open with no files. The 6 that distinct_header()
  // puts there would name a place to read a directory node from.
  h.root_offset = 0;
  Bytes image = raw.image();
  // Nothing before byte 320 is read.
  std::fill(image.begin(), image.begin() + 320, std::byte{0xEE});
  auto db = testing::open_image(dir, image);
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());
  EXPECT_EQ(db->header(), h);
  EXPECT_TRUE(db->files().empty());
  // The header's file_size is 0xDEADBEEF here, so this holds only if the length is taken from
  // somewhere other than that field.
  EXPECT_EQ(db->archive_length(), image.size());
}

// 400 bytes is the smallest file with a whole header: 320 bytes before it and 80 for its fields.
// Since everything is zero, the test also fixes that neither a zero magic nor a zero block size is
// refused at opening.
TEST(DatDatabaseOpen, AZeroedHeaderOpensEmpty) {
  TempDir dir;
  auto db = testing::open_image(dir, Bytes(400, std::byte{0}));
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());
  EXPECT_EQ(db->header(), DatHeader{});
  EXPECT_TRUE(db->files().empty());
}

TEST(DatDatabaseOpen, PathsThatCannotBeOpenedArePathErrors) {
  TempDir dir;
  // A Unix domain socket exists but cannot be opened as a file (ENXIO), even for root.
  const auto socket_path = dir / "archive.sock";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The length must be strictly less than the array's size, because strcpy below also writes the
  // terminating zero. A long temporary directory path fails here instead of overrunning sun_path.
  ASSERT_LT(socket_path.native().size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, socket_path.c_str());
  // bind is what creates the socket's entry in the file system. Without it the path would be
  // missing and opening would give ENOENT instead of ENXIO.
  ASSERT_EQ(::bind(sock, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);

  struct Case {
    std::string name;
    std::filesystem::path path;
    int os_error;
  };
  const std::vector<Case> cases = {
      {"socket", socket_path, ENXIO},
      {"missing file", dir / "missing.dat", ENOENT},
      {"missing file with a quote in its name", dir / "odd\"name.dat", ENOENT},
      {"below a regular file", dir.write_file("plain", bytes({1})) / "child.dat", ENOTDIR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = DatDatabase::open(c.path);
    ASSERT_FALSE(db.has_value());
    EXPECT_EQ(db.error(), DatError(dat_error::PathError{c.path, IoError::from_os(c.os_error)}));
    // Rebuilds the path as the debug text shows it, with a backslash before each quote and
    // backslash: odd"name.dat becomes odd\"name.dat. The temporary directory's own path goes
    // through the same loop.
    std::string quoted;
    for (char ch : c.path.native()) {
      if (ch == '"' || ch == '\\') quoted += '\\';
      quoted += ch;
    }
    EXPECT_EQ(debug_string(db.error()),
              "PathError { path: \"" + quoted + "\", source: " + debug_string(IoError::from_os(c.os_error)) + " }");
  }
  ::close(sock);
}

// On Linux a directory can be opened for reading, but read fails on it with EISDIR. The failure
// therefore comes up as a decode error on the first header field and not as a PathError.
TEST(DatDatabaseOpen, ADirectoryOpensButItsHeaderCannotBeRead) {
  TempDir dir;
  auto db = DatDatabase::open(dir.path());
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error(), DatError(header_field_error(IoError::from_os(EISDIR), "magic")));
}

// get_file over a small archive made by the writer.
class GetFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Covers plain and compressed data, both again with no bytes, and a plain file long enough to
    // need several blocks. The last one sets every flag except bit 0.
    // CompressedEntriesHoldTheLrsForm uses files_[1] by position, so the order matters.
    files_ = {
        {.id = 0x13000001, .data = testing::bytes_of("plain bytes"), .compress = false},
        {.id = 0x13000002, .data = Bytes(3000, std::byte{0x5A}), .compress = true},
        {.id = 0x13000003, .data = {}, .compress = false},
        {.id = 0x13000004, .data = {}, .compress = true},
        {.id = 0x13000005, .data = counting_bytes(2500), .compress = false, .properties = {.bit_flags = 0xFFFFFFFE}},
    };
    auto image = build_archive(files_);
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, which is why the tests can use
    // db_ without checking that it holds a database.
    ASSERT_TRUE(image.has_value());
    auto db = testing::open_image(dir_, *image);
    ASSERT_TRUE(db.has_value()) << debug_string(db.error());
    db_.emplace(std::move(*db));
  }

  // Members are destroyed in reverse order, so db_ goes before dir_ and the archive is closed
  // before the directory object ends. The optional lets the fixture exist before there is a
  // database to hold.
  TempDir dir_;
  std::vector<ArchiveFile> files_;
  std::optional<DatDatabase> db_;
};

TEST_F(GetFileTest, ReturnsEveryFileAsItWasGiven) {
  for (const auto& f : files_) {
    SCOPED_TRACE(f.id);
    const auto got = db_->get_file(f.id);
    ASSERT_TRUE(got.has_value()) << debug_string(got.error());
    EXPECT_EQ(hex(*got), hex(f.data));
  }
}

TEST_F(GetFileTest, CompressedEntriesHoldTheLrsForm) {
  const DatFileEntry& e = db_->files().at(0x13000002);
  EXPECT_TRUE(e.is_compressed());
  const auto stored = db_->read_file_data(e.offset, e.size);
  ASSERT_TRUE(stored.has_value());
  // Compressing the same input again must give the same bytes, so the stored chain can be compared
  // whole with a fresh compress_lrs result.
  EXPECT_EQ(*stored, compress_lrs(files_[1].data));
  EXPECT_LT(e.size, 3000u);
  // Only bit 0 marks compression: all other bits set is still plain.
  EXPECT_FALSE(db_->files().at(0x13000005).is_compressed());
}

TEST_F(GetFileTest, UnknownIdIsNotFound) {
  const auto got = db_->get_file(7);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), DatError(dat_error::NotFound{7}));
  EXPECT_EQ(debug_string(got.error()), "NotFound(7)");
}

TEST(GetFile, FlagsAndDamagedEntries) {
  TempDir dir;
  RawArchive raw;
  const Bytes lrs = compress_lrs(testing::bytes_of("abcabcabcabc"));
  // Entries 1, 2 and 3 point at these same bytes and differ only in their flags, so any difference
  // in what they return comes from the flags alone.
  const std::uint32_t lrs_pos = raw.add(lrs);
  const std::uint32_t tiny_pos = raw.add(bytes({0x01, 0x02, 0x03}));
  const auto lrs_size = static_cast<std::uint32_t>(lrs.size());
  RawNode root;
  root.entries = {
      {.bit_flags = 0x1, .id = 1, .offset = lrs_pos, .size = lrs_size},
      {.bit_flags = 0x3, .id = 2, .offset = lrs_pos, .size = lrs_size},
      {.bit_flags = 0x2, .id = 3, .offset = lrs_pos, .size = lrs_size},
      {.bit_flags = 0x1, .id = 4, .offset = tiny_pos, .size = 3},
      {.bit_flags = 0x1, .id = 5, .offset = 0x00F00000, .size = 10},
      {.bit_flags = 0x0, .id = 6, .offset = 0, .size = 0},
  };
  // The node must be added after the data it points to, since its entries hold those positions,
  // and the root offset must be set before the archive is written.
  raw.header().root_offset = raw.add_node(root);
  auto db = DatDatabase::open(raw.write(dir));
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());

  struct Case {
    std::string name;
    std::uint32_t id;
    std::expected<Bytes, DatError> expected;
  };
  const std::vector<Case> cases = {
      {"bit 0: decompressed", 1, testing::bytes_of("abcabcabcabc")},
      {"bit 0 among others: decompressed", 2, testing::bytes_of("abcabcabcabc")},
      {"bit 1 alone: the stored bytes", 3, lrs},
      {"compressed but shorter than the size prefix: as stored", 4, bytes({0x01, 0x02, 0x03})},
      {"chain past the end: the read error unchanged", 5, std::unexpected(DatError(IoError::unexpected_eof()))},
      {"size 0 at offset 0: empty", 6, Bytes{}},
  };
  // The into form through one buffer for all cases: each starts from what the last one left.
  Bytes reused = bytes({0xEE, 0xEE});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = db->get_file(c.id);
    const auto into = db->get_file(c.id, reused);
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? "" : debug_string(got.error()));
    ASSERT_EQ(into.has_value(), c.expected.has_value()) << (into ? "" : debug_string(into.error()));
    if (got) {
      EXPECT_EQ(hex(*got), hex(*c.expected));
      EXPECT_EQ(hex(reused), hex(*c.expected));
    } else {
      EXPECT_EQ(got.error(), c.expected.error());
      EXPECT_EQ(into.error(), c.expected.error());
      // Entry 4 leaves three bytes in the buffer just before entry 5 fails, so finding it empty
      // shows that the failed call cleared it.
      EXPECT_TRUE(reused.empty()) << "a failed fetch leaves no bytes behind";
    }
  }
  const auto missing = db->get_file(99, reused);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), DatError(dat_error::NotFound{99}));
  EXPECT_TRUE(reused.empty());
}

// get_file into buffers other than Bytes gives what the Bytes form gives: the same bytes, the same
// error (the buffer then empty) and the same report, intact, damaged and missing files alike.
template <class Buffer>
class GetFileIntoOtherBuffers : public ::testing::Test {};
using OtherBuffers = ::testing::Types<std::vector<std::byte>, std::vector<unsigned char>, std::string>;
// GoogleTest runs the test below once for each listed type, with TypeParam standing for the
// buffer. The element types differ as well, which is why the test converts contents to std::byte
// before comparing them.
TYPED_TEST_SUITE(GetFileIntoOtherBuffers, OtherBuffers);

TYPED_TEST(GetFileIntoOtherBuffers, GiveTheBytesErrorsAndReportOfBytes) {
  TempDir dir;
  RawArchive raw;
  const Bytes lrs = compress_lrs(testing::bytes_of("abcabcabcabc plain words"));
  const std::uint32_t lrs_pos = raw.add(lrs);
  const std::uint32_t plain_pos = raw.add(counting_bytes(700));
  const auto lrs_size = static_cast<std::uint32_t>(lrs.size());
  RawNode root;
  root.entries = {
      {.bit_flags = 0x1, .id = 1, .offset = lrs_pos, .size = lrs_size},
      {.bit_flags = 0x0, .id = 2, .offset = plain_pos, .size = 700},
      {.bit_flags = 0x0, .id = 3, .offset = 0, .size = 0},
      // Compressed data cut short: bytes and a short-decode report.
      {.bit_flags = 0x1, .id = 4, .offset = lrs_pos, .size = lrs_size - 3},
      // A chain past the end: an error, and a report naming where.
      {.bit_flags = 0x0, .id = 5, .offset = 0x00F00000, .size = 10},
  };
  raw.header().root_offset = raw.add_node(root);
  auto db = DatDatabase::open(raw.write(dir));
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());

  // Ids 1 to 3 are intact, 4 and 5 are damaged, and 99 is not in the directory. The Bytes overload
  // supplies the expected result for each, so the test states that the forms agree, not what the
  // bytes are.
  for (const std::uint32_t id : {1U, 2U, 3U, 4U, 5U, 99U}) {
    SCOPED_TRACE(id);
    Bytes want;
    FetchReport want_report;
    const auto expected = db->get_file(id, want, &want_report);

    // Left-over content and a stale report, as in a loop.
    TypeParam out(5, typename TypeParam::value_type{0x77});
    FetchReport report;
    // Setting a flag beforehand makes the later comparison with want_report fail if a fetch only
    // adds to the report instead of resetting it.
    report.links_loop = true;
    const auto got = db->get_file(id, out, &report);
    ASSERT_EQ(got.has_value(), expected.has_value());
    if (expected) {
      const auto got_bytes = std::as_bytes(std::span(out.data(), out.size()));
      EXPECT_EQ(hex(got_bytes), hex(want));
    } else {
      EXPECT_EQ(got.error(), expected.error());
      EXPECT_TRUE(out.empty()) << "a failed fetch leaves no bytes behind";
    }
    EXPECT_EQ(report, want_report);

    // The call without a report must give the same bytes. It gets its own buffer, with other
    // left-over content of another length, so nothing can carry over from the call above.
    TypeParam plain(3, typename TypeParam::value_type{0x11});
    const auto without_report = db->get_file(id, plain);
    ASSERT_EQ(without_report.has_value(), expected.has_value());
    if (expected) {
      EXPECT_EQ(hex(std::as_bytes(std::span(plain.data(), plain.size()))), hex(want));
    }
  }
  // The table holds the damage it is meant to compare.
  TypeParam cut;
  FetchReport short_decode;
  ASSERT_TRUE(db->get_file(4, cut, &short_decode).has_value());
  EXPECT_TRUE(short_decode.short_decode);
}

TEST(GetFile, IntoOneBufferKeepsItsCapacityFromLargerToSmallerFiles) {
  // Largest first, so that nothing after it may reallocate; plain and compressed alternate, and the
  // compressed ones shrink too, so a stale byte left by an earlier, longer file would show.
  const std::vector<ArchiveFile> files = {
      {.id = 1, .data = counting_bytes(200000, 3), .compress = true},
      {.id = 2, .data = counting_bytes(150000, 5), .compress = false},
      {.id = 3, .data = testing::bytes_of(repeat("terrain region sky ", 500)), .compress = true},
      {.id = 4, .data = counting_bytes(3000, 9), .compress = false},
      {.id = 5, .data = testing::bytes_of("abcabcabc"), .compress = true},
      {.id = 6, .data = {}, .compress = true},
      {.id = 7, .data = counting_bytes(1, 1), .compress = false},
  };
  // A 256-byte block carries 252 bytes after its four-byte link, so the plain file of 150000 bytes
  // is 596 payloads long and its fetch has to gather many pieces in the caller's buffer.
  auto image = build_archive(files, {.block_size = 256});
  ASSERT_TRUE(image.has_value());
  TempDir dir;
  auto db = testing::open_image(dir, *image);
  ASSERT_TRUE(db.has_value()) << debug_string(db.error());
  Bytes out;
  ASSERT_TRUE(db->get_file(1, out).has_value());
  // The first fetch grows the buffer to 200000 bytes, and its address is kept as the reference.
  // The loop then fetches file 1 again and goes down to the empty file 6. File 7 follows with one
  // byte, so the storage must also survive the buffer being emptied.
  const std::byte* const storage = out.data();
  for (const auto& f : files) {
    SCOPED_TRACE(f.id);
    ASSERT_TRUE(db->get_file(f.id, out).has_value());
    EXPECT_EQ(hex(out), hex(f.data));
    EXPECT_EQ(out.data(), storage) << "a file no larger than the first must reuse its buffer";
    const auto allocated = db->get_file(f.id);
    ASSERT_TRUE(allocated.has_value());
    EXPECT_EQ(*allocated, out);
  }
}

// The directory, the header and the archive handle are the database's own: nothing outside it can
// change them or take the handle away.
template <class Db>
concept CanIndexFiles = requires(Db& db) { db.files()[std::uint32_t{0x13000099}]; };
// These checks are templates because an invalid expression that depends on a template parameter
// makes the concept false, while outside a template it would stop the build. Db is taken as
// non-const, so the refusal does not come from a const object.
template <class Db>
concept CanAssignHeader = requires(Db& db) { db.header() = DatHeader{}; };
template <class Db>
concept CanWriteThroughFind = requires(Db& db) { *db.find(std::uint32_t{1}) = DatFileEntry{}; };
// Access is checked as part of the requirement, so a private member counts as unreachable just as
// a missing one does. The names file and file_ are both tried, along with an fd() accessor.
template <class Db>
concept CanReachHandle = requires(Db& db) { db.file; } || requires(Db& db) { db.file_; } ||
                         requires(const Db& db) { db.fd(); };
// Compares the exact return type, const reference included, so returning a copy or a mutable map
// would fail. std::declval is only used unevaluated, and at(0) in the assertion further down is
// never run.
static_assert(std::is_same_v<decltype(std::declval<DatDatabase&>().files()),
                             const std::unordered_map<std::uint32_t, DatFileEntry>&>);
static_assert(!CanIndexFiles<DatDatabase>);
static_assert(!std::is_assignable_v<decltype(std::declval<DatDatabase&>().files().at(0)), DatFileEntry>);
static_assert(!CanAssignHeader<DatDatabase>);
static_assert(!CanWriteThroughFind<DatDatabase>);
static_assert(!CanReachHandle<DatDatabase>);

// The ids in ascending order and find(), over a writer-built archive whose ids were given shuffled,
// spread over several types (including neighbours of a type's first and last id).
class DirectoryQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const std::uint32_t id : {0x0600FFFFu, 0x13000001u, 0x05FFFFFFu, 0x06000001u, 0xFF000000u, 0x13FFFFFFu,
                                   0x06000002u, 0x07000000u, 0x01000000u}) {
      given_.insert(id);
    }
    // The fixed seed makes the generator give the same numbers in every run. The find test expects
    // 0x06000000 and 0x06000003 to be absent although the draws could produce them, so a new seed
    // or count has to keep those ids out.
    std::mt19937 rng(11);
    // The set drops repeated ids, so the loop runs until it holds 300 different ones and does not
    // count draws. The type is 5, 6 or 7 and goes into the top byte: type 6 with low bits 0xABCD
    // gives 0x0600ABCD.
    while (given_.size() < 300) {
      const auto type = static_cast<std::uint32_t>(0x05 + rng() % 3);
      given_.insert(type << 24 | static_cast<std::uint32_t>(rng() & 0xFFFFFF));
    }
    std::vector<std::uint32_t> order(given_.begin(), given_.end());
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<ArchiveFile> files;
    for (const std::uint32_t id : order) {
      // The version is derived from the id, so an entry returned for the wrong id shows. Lengths
      // run from 0 to 49 bytes, which includes empty files.
      files.push_back({.id = id, .data = counting_bytes(id % 50, id & 0xFF),
                       .properties = {.version = id ^ 0x5A5A5A5A}});
    }
    // At seven entries per node, 300 ids need at least 43 nodes, so the directory has to be
    // gathered from a tree and not from a single root.
    auto image = build_archive(files, {.block_size = 256, .entries_per_node = 7});
    ASSERT_TRUE(image.has_value());
    auto db = testing::open_image(dir_, *image);
    ASSERT_TRUE(db.has_value()) << debug_string(db.error());
    db_.emplace(std::move(*db));
  }

  /// The given ids of `type`, ascending.
  std::vector<std::uint32_t> given_of(std::uint32_t type) const {
    std::vector<std::uint32_t> out;
    // The set iterates in ascending order, so the result is sorted without further work. The type
    // is the top byte: 0x13FFFFFF >> 24 is 0x13.
    for (const std::uint32_t id : given_) {
      if (id >> 24 == type) out.push_back(id);
    }
    return out;
  }

  TempDir dir_;
  std::set<std::uint32_t> given_;
  std::optional<DatDatabase> db_;
};

TEST_F(DirectoryQueryTest, IdsAreEveryIdAscending) {
  ASSERT_EQ(db_->files().size(), given_.size());
  EXPECT_EQ(db_->ids(), std::vector<std::uint32_t>(given_.begin(), given_.end()));
}

TEST_F(DirectoryQueryTest, IdsOfATypeAreThatTypesIdsAscending) {
  struct Case {
    std::uint32_t type;
    std::size_t at_least;  // the fixed ids of this type
  };
  const Case cases[] = {{0x01, 1}, {0x05, 1}, {0x06, 3}, {0x07, 1}, {0x13, 2}, {0xFF, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::vector<std::uint32_t> got = db_->ids(c.type);
    // Keeps the comparison below from passing on two empty lists. Type 0x06, for example, has the
    // fixed ids 0x06000001, 0x06000002 and 0x0600FFFF.
    EXPECT_GE(got.size(), c.at_least);
    EXPECT_EQ(got, given_of(c.type));
  }
}

TEST_F(DirectoryQueryTest, IdsOfATypeTheDirectoryLacksAreEmpty) {
  // 0x08 and 0x12 lie between types that are present; 0x100 is no type at all (ids have 8 type bits).
  for (const std::uint32_t type : {0x00u, 0x02u, 0x08u, 0x12u, 0x14u, 0xFEu, 0x100u, 0xFFFFFFFFu}) {
    // The large values catch a type shifted into 32 bits without a range check: 0xFFFFFFFF << 24
    // is cut to 0xFF000000, which is an id this directory holds, and 0x100 << 24 is cut to 0.
    SCOPED_TRACE(type);
    EXPECT_TRUE(db_->ids(type).empty());
  }
}

TEST_F(DirectoryQueryTest, FindGivesTheEntryOfAHeldIdAndNullptrOtherwise) {
  for (const std::uint32_t id : given_) {
    const DatFileEntry* entry = db_->find(id);
    ASSERT_NE(entry, nullptr) << id;
    EXPECT_EQ(entry->id, id);
    EXPECT_EQ(entry->version, id ^ 0x5A5A5A5A);
    EXPECT_EQ(entry, &db_->files().at(id)) << "the directory's own entry, not a copy";
  }
  // The absent ids sit next to present ones, such as 0x06000003 just after 0x06000002, or at the
  // ends of the range, so a lookup that settled for the nearest id would show.
  for (const std::uint32_t id : {0x00000000u, 0x06000000u, 0x06000003u, 0x13000000u, 0x14000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(db_->find(id), nullptr) << id;
  }
}

TEST_F(DirectoryQueryTest, FoundEntriesStayValidWhenTheDatabaseMoves) {
  const DatFileEntry* before = db_->find(0x13000001);
  ASSERT_NE(before, nullptr);
  const DatDatabase moved = std::move(*db_);
  // Destroying the moved-from database before the checks shows that its destructor neither frees
  // the entries nor closes the archive that moved now owns.
  db_.reset();
  EXPECT_EQ(moved.find(0x13000001), before);
  EXPECT_EQ(before->id, 0x13000001u);
  EXPECT_EQ(moved.ids(), std::vector<std::uint32_t>(given_.begin(), given_.end()));
  EXPECT_TRUE(moved.get_file(0x13000001).has_value()) << "the moved-to database keeps the archive open";
}

TEST(DatDatabaseOpen, DamagedArchivesGiveValuesOrErrors) {
  // Random bytes overwritten in the header, the nodes and the data of a small archive: every open and
  // every fetch ends in a value or an error value (ASan/UBSan builds check the rest).
  std::vector<ArchiveFile> files;
  for (std::uint32_t i = 0; i < 150; ++i) {
    files.push_back({.id = 0x13000000 + i * 5, .data = counting_bytes(i * 7 % 300, i), .compress = i % 2 == 0});
  }
  const auto pristine = build_archive(files, {.block_size = 64, .entries_per_node = 6});
  ASSERT_TRUE(pristine.has_value());
  // A fixed seed repeats the same damage in every run, so the round number in the trace is enough
  // to find a failing image again.
  std::mt19937 rng(7);
  TempDir dir;
  int opened = 0;
  for (int round = 0; round < 300; ++round) {
    // Each round damages a fresh copy, so hits do not add up from round to round and one to eight
    // bytes are overwritten per image.
    Bytes image = *pristine;
    const int hits = 1 + static_cast<int>(rng() % 8);
    for (int h = 0; h < hits; ++h) {
      // Aim half of the hits at the header and the first nodes, where damage changes the most.
      const std::size_t at = rng() % 2 == 0 ? 320 + rng() % 4000 : rng() % image.size();
      // The aimed hits reach index 4319 at most, so the image must stay at least 4320 bytes long
      // if the files above are changed. One write in four is 0xFF, which pushes sizes and offsets
      // towards large values.
      image[at] = static_cast<std::byte>(rng() % 4 == 0 ? 0xFF : rng());
    }
    SCOPED_TRACE(round);
    auto db = testing::open_image(dir, image, "damaged.dat");
    if (!db) {
      EXPECT_FALSE(debug_string(db.error()).empty());
      continue;
    }
    ++opened;
    for (const auto& [id, entry] : db->files()) {
      const auto got = db->get_file(id);
      // The entry size is the stored length, so it can be compared with the result only for plain
      // files. The flag is read from the opened directory because the damage may have changed it.
      if (got && !entry.is_compressed()) {
        EXPECT_EQ(got->size(), entry.size);
      }
    }
  }
  // Without this the test would pass even if every damaged image were refused at opening and no
  // fetch were ever tried.
  EXPECT_GT(opened, 0) << "some damage must leave the archive readable";
}

TEST(ArchiveFieldLists, StreamsWriteOneLineOfEveryFieldInOrder) {
  DatHeader header;
  std::uint32_t value = 1;
  for (const DatHeaderField& field : dat_header_fields()) {
    // u32() is null for version_string, so that field is skipped without using up a number:
    // game_version gets 15 and version_minor 16. The 1 given to magic is replaced below by 0x5442,
    // printed as 21570.
    if (std::uint32_t* u32 = field.u32(header)) *u32 = value++;
  }
  header.magic = 0x5442;
  header.version_string = {0x00, 0x01, 0x7F, 0x80, 0xAB, 0xFF, 'v', '1', 0, 0, 0, 0, 0, 0, 0, 0x10};
  std::ostringstream header_text;
  header_text << header;
  EXPECT_EQ(header_text.str(),
            "magic=21570 block_size=2 file_size=3 dataset=4 subset=5 free_head=6 free_tail=7 free_count=8 "
            "root_offset=9 new_lru=10 old_lru=11 use_lru=12 master_map_id=13 engine_version=14 game_version=15 "
            "version_string=00017f80abff76310000000000000010 version_minor=16");

  std::ostringstream entry_text;
  // Flags and id print as eight upper-case hexadecimal digits and the other fields as decimal. The
  // largest 32-bit size shows that the number is written as unsigned.
  entry_text << DatFileEntry{.bit_flags = 0x80000001, .id = 0x0600ABCD, .offset = 1024, .size = 4294967295,
                             .timestamp = 7, .version = 0};
  EXPECT_EQ(entry_text.str(),
            "bit_flags=0x80000001 id=0x0600ABCD offset=1024 size=4294967295 timestamp=7 version=0");
  std::ostringstream zero_text;
  zero_text << DatFileEntry{};
  EXPECT_EQ(zero_text.str(), "bit_flags=0x00000000 id=0x00000000 offset=0 size=0 timestamp=0 version=0");
}

TEST(ArchiveFieldLists, TheVersionStringAsTextRoundTripsAndAnythingButHexDigitsIsRefused) {
  const VersionString bytes = {0x00, 0x01, 0x7F, 0x80, 0xAB, 0xFF, 'v', '1', 0, 0, 0, 0, 0, 0, 0, 0x10};
  const std::string text = "00017f80abff76310000000000000010";
  EXPECT_EQ(version_string_hex(bytes), text);
  EXPECT_EQ(version_string_hex(VersionString{}), std::string(32, '0'));
  EXPECT_EQ(version_string_from_hex(text), bytes);
  EXPECT_EQ(version_string_from_hex("00017F80ABFF76310000000000000010"), bytes) << "either case";
  struct Bad {
    const char* name;
    std::string text;
  };
  // Several rows take a digit off the front and put one other character there, so the length stays
  // 32 and only the check of the characters can refuse them. The NUL needs std::string(1, '\0'),
  // because a literal "\0" would convert to an empty string.
  const std::vector<Bad> bad = {
      {"empty", ""},
      {"one digit short", text.substr(1)},
      {"one digit more", text + "0"},
      {"16 bytes of text", "abcdefghijklmnop"},
      {"a blank in place of a digit", " " + text.substr(1)},
      {"a sign in place of a digit", "+" + text.substr(1)},
      {"a 0x prefix", "0x" + text.substr(2)},
      {"a letter past f", "g" + text.substr(1)},
      {"a NUL in place of a digit", std::string(1, '\0') + text.substr(1)},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    const auto read = version_string_from_hex(b.text);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), "not 32 hexadecimal digits");
  }
}

}  // namespace
}  // namespace fenwhistle_dat
