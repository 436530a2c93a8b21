// error_message: the one plain line people read for every DatError variant and for DecodeError.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/error_message.hpp"
#include "fenwhistle_dat/io_error.hpp"
#include "support/bytes.hpp"
#include "support/printers.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat {
namespace {

using namespace dat_error;

/// The frame the archive's field readers attach, with a source position the line must not show.
DecodeError in_field(DecodeError error, const std::string& field, const std::string& record) {
  // The frame is added to whatever context the error already has, so nested calls build a chain
  // from the inside out: the inner call names the innermost field. The error is taken by value and
  // moved on, leaving the caller's copy untouched.
  return std::move(error).with_context(ContextFrame{"While parsing field '" + field + "' in " + record,
                                                    SourceLocation{"crates/fenwhistle-dat/src/lib.cpp", 176}});
}

/// Nothing a terminal would interpret and nothing that makes the text more than one line.
void expect_one_plain_line(const std::string& text) {
  // These are EXPECT checks, so one bad text reports all the rules it breaks and the remaining
  // rows still run.
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
  EXPECT_EQ(text.find("Backtrace"), std::string::npos) << text;
  // Errors made by in_field carry a lib.cpp position, so for those rows this check shows that the
  // position was really left out.
  EXPECT_EQ(text.find("lib.cpp"), std::string::npos) << "no source position: " << text;
  EXPECT_EQ(text.find("os error"), std::string::npos) << "the code is for the debug form: " << text;
}

// One error with the texts of the three ways to call error_message: with a path, without one, and
// with a path plus the id of the file being fetched.
struct Case {
  const char* name;
  DatError error;
  std::string with_path;     // error_message(error, "s.dat")
  std::string without_path;  // error_message(error)
  std::string fetching;      // error_message(error, "s.dat", 0x06000010)
};

TEST(ErrorMessage, EveryDatErrorVariantIsOnePlainLine) {
  // This error and entry_eof have the same cause and differ only in the field and record named by
  // the frame. A cut in DatHeader reads as "is not an archive", one in DatFileEntry as "is
  // damaged", so the record name has to reach the message intact.
  const DecodeError header_eof = in_field(DecodeError::unexpected_eof(), "magic", "DatHeader");
  // The cause outranks the place here: a directory is reported as "is a directory" although the
  // failure came up in the header. When a file is being fetched, the cause and the field are both
  // kept.
  const DecodeError header_eisdir = in_field(DecodeError(IoError::from_os(EISDIR)), "magic", "DatHeader");
  const DecodeError entry_eof = in_field(DecodeError::unexpected_eof(), "bit_flags", "DatFileEntry");
  // Without a path, "the archive" takes the place of the quoted name. With an id, most texts
  // become "cannot read file ... from ..." followed by the bare cause, without the "is damaged" or
  // "is not an archive" verdict. NotFound keeps its own id, 0x13000009, and not the one being
  // fetched; Damaged already names its file; and PathError names its own path, so its three texts
  // are equal and "s.dat" does not appear.
  const std::vector<Case> cases = {
      {"an OS read error", DatError(IoError::from_os(EIO)), R"(cannot read "s.dat": Input/output error)",
       "cannot read the archive: Input/output error",
       R"(cannot read file 0x06000010 from "s.dat": Input/output error)"},
      {"a directory read as a file", DatError(IoError::from_os(EISDIR)), R"("s.dat" is a directory)",
       "the archive is a directory", R"(cannot read file 0x06000010 from "s.dat": Is a directory)"},
      {"a read past the end", DatError(IoError::unexpected_eof()),
       R"("s.dat" is truncated or damaged: a read ran past the end of the file)",
       "the archive is truncated or damaged: a read ran past the end of the file",
       R"(cannot read file 0x06000010 from "s.dat": a read ran past the end of the file)"},
      {"the library's own I/O error", DatError(IoError::custom(IoErrorKind::InvalidInput, "read offset beyond the largest file offset")),
       R"("s.dat": read offset beyond the largest file offset)", "the archive: read offset beyond the largest file offset",
       R"(cannot read file 0x06000010 from "s.dat": read offset beyond the largest file offset)"},
      {"a header cut short", DatError(header_eof),
       R"("s.dat" is not an archive: the data ends early, in field 'magic' of DatHeader)",
       "the archive is not an archive: the data ends early, in field 'magic' of DatHeader",
       R"(cannot read file 0x06000010 from "s.dat": the data ends early, in field 'magic' of DatHeader)"},
      {"a header read from a directory", DatError(header_eisdir), R"("s.dat" is a directory)",
       "the archive is a directory",
       R"(cannot read file 0x06000010 from "s.dat": Is a directory, in field 'magic' of DatHeader)"},
      {"a directory entry cut short", DatError(entry_eof),
       R"("s.dat" is damaged: the data ends early, in field 'bit_flags' of DatFileEntry)",
       "the archive is damaged: the data ends early, in field 'bit_flags' of DatFileEntry",
       R"(cannot read file 0x06000010 from "s.dat": the data ends early, in field 'bit_flags' of DatFileEntry)"},
      {"a missing id", DatError(NotFound{0x13000009}), R"(no file 0x13000009 in "s.dat")",
       "no file 0x13000009 in the archive", R"(no file 0x13000009 in "s.dat")"},
      {"a duplicate id", DatError(DuplicateId{0x0600ABCD}), R"("s.dat" is damaged: file 0x0600ABCD is listed twice)",
       "the archive is damaged: file 0x0600ABCD is listed twice",
       R"(cannot read file 0x06000010 from "s.dat": file 0x0600ABCD is listed twice)"},
      {"a duplicate namespaced id", DatError(DuplicateNamespacedId{"cell", 7}),
       R"("s.dat" is damaged: file 0x00000007 is listed twice in namespace "cell")",
       R"(the archive is damaged: file 0x00000007 is listed twice in namespace "cell")",
       R"(cannot read file 0x06000010 from "s.dat": file 0x00000007 is listed twice in namespace "cell")"},
      {"bad magic", DatError(InvalidMagic{"0x00005442"}), R"("s.dat" is not an archive: bad magic number: 0x00005442)",
       "the archive is not an archive: bad magic number: 0x00005442",
       R"(cannot read file 0x06000010 from "s.dat": bad magic number: 0x00005442)"},
      {"unsupported version", DatError(UnsupportedVersion{9}), R"("s.dat" has an unsupported version 9)",
       "the archive has an unsupported version 9", R"(cannot read file 0x06000010 from "s.dat": unsupported version 9)"},
      {"invalid namespace", DatError(InvalidNamespace{"nope"}), R"("s.dat" is damaged: invalid namespace: nope)",
       "the archive is damaged: invalid namespace: nope",
       R"(cannot read file 0x06000010 from "s.dat": invalid namespace: nope)"},
      {"corruption", DatError(Corruption{"directory node at offset 1024 is its own ancestor (a cycle in the directory tree)"}),
       R"("s.dat" is damaged: directory node at offset 1024 is its own ancestor (a cycle in the directory tree))",
       "the archive is damaged: directory node at offset 1024 is its own ancestor (a cycle in the directory tree)",
       R"(cannot read file 0x06000010 from "s.dat": directory node at offset 1024 is its own ancestor (a cycle in the directory tree))"},
      {"decompression", DatError(DecompressionFailed{3}), R"("s.dat" is damaged: compressed data does not decode (code 3))",
       "the archive is damaged: compressed data does not decode (code 3)",
       R"(cannot read file 0x06000010 from "s.dat": compressed data does not decode (code 3))"},
      {"a path that is missing", DatError(PathError{"missing.dat", IoError::from_os(ENOENT)}),
       R"(cannot open "missing.dat": No such file or directory)", R"(cannot open "missing.dat": No such file or directory)",
       R"(cannot open "missing.dat": No such file or directory)"},
      {"a path that is a directory", DatError(PathError{"somedir", IoError::from_os(EISDIR)}), R"("somedir" is a directory)",
       R"("somedir" is a directory)", R"("somedir" is a directory)"},
      {"a path not readable", DatError(PathError{"locked.dat", IoError::from_os(EACCES)}),
       R"(cannot open "locked.dat": Permission denied)", R"(cannot open "locked.dat": Permission denied)",
       R"(cannot open "locked.dat": Permission denied)"},
      {"a damaged file from the strict fetch", DatError(Damaged{0x06000010, FetchReport{.links_loop = true}}),
       R"(file 0x06000010 in "s.dat" is damaged: its block chain's links loop back to a block already read)",
       "file 0x06000010 in the archive is damaged: its block chain's links loop back to a block already read",
       R"(file 0x06000010 in "s.dat" is damaged: its block chain's links loop back to a block already read)"},
      {"other", DatError(Other{"something else"}), R"("s.dat": something else)", "the archive: something else",
       R"(cannot read file 0x06000010 from "s.dat": something else)"},
  };
  // Holds the indices of the variant alternatives the rows use. Rows of the same alternative, such
  // as the three for PathError, count once.
  std::set<std::size_t> variants_seen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    variants_seen.insert(c.error.value.index());
    const std::string with_path = error_message(c.error, "s.dat");
    EXPECT_EQ(with_path, c.with_path);
    EXPECT_EQ(error_message(c.error), c.without_path);
    EXPECT_EQ(error_message(c.error, "s.dat", 0x06000010), c.fetching);
    // The comparisons above only prove that the text equals the table. This also rejects a row
    // whose expected text itself holds a newline, an escape or a source position.
    for (const std::string& text : {with_path, error_message(c.error), error_message(c.error, "s.dat", 0x06000010)}) {
      expect_one_plain_line(text);
    }
  }
  // Adding an alternative to DatError::Variant without a row here makes the sizes differ and fails
  // the test, since the set can hold at most one index per alternative.
  EXPECT_EQ(variants_seen.size(), std::variant_size_v<DatError::Variant>) << "a row for every variant";
}

TEST(ErrorMessage, StreamsWriteThePlainLine) {
  // Written without naming the constructor, so it compiles only while NotFound converts implicitly
  // to DatError.
  const DatError error = NotFound{0x13000009};
  std::ostringstream out;
  out << error;
  // A stream has no path to offer, so it must match the call with the error alone: "no file
  // 0x13000009 in the archive".
  EXPECT_EQ(out.str(), error_message(error));
  const DecodeError decode = in_field(DecodeError::unexpected_eof(), "magic", "DatHeader");
  std::ostringstream decoded;
  decoded << decode;
  // Compared with a literal and not with error_message, which ties the stream to the exact
  // wording.
  EXPECT_EQ(decoded.str(), "the data ends early, in field 'magic' of DatHeader");
}

TEST(ErrorMessage, PathsAreQuotedWithTheirOddCharactersEscaped) {
  // The path holds a real quote and a real newline. The expected text is a raw string, so its \"
  // and \n are a backslash and a character each, which keeps the message on one line. The id 1 is
  // padded to eight hex digits.
  EXPECT_EQ(error_message(DatError(NotFound{1}), "dir/we\"ird\nname.dat"), R"(no file 0x00000001 in "dir/we\"ird\nname.dat")");
  EXPECT_EQ(error_message(DatError(PathError{"esc\x1b[1m.dat", IoError::from_os(ENOENT)})),
            R"(cannot open "esc\u{1b}[1m.dat": No such file or directory)")
      << "a terminal escape in a file name never reaches the terminal";
}

TEST(ErrorMessage, DecodeErrorsNameEachFieldFromTheInnermost) {
  // A decode error with its expected text. There is no path or id column, because these errors are
  // worded without naming an archive.
  struct DecodeCase {
    const char* name;
    DecodeError error;
    std::string expected;
  };
  // A frame of the form "While parsing field 'X' in Y" is rewritten as ", in field 'X' of Y", and
  // frames follow the cause from the inside out, so tex_tiling comes before terrain_info. A frame
  // of any other form must still appear. In the rewind row the failed seek is the cause and comes
  // first, and the earlier read error follows as context, in its own words "failed to fill whole
  // buffer" and not as "the data ends early".
  const std::vector<DecodeCase> cases = {
      {"no context", DecodeError::unexpected_eof(), "the data ends early"},
      {"an OS error", DecodeError(IoError::from_os(EIO)), "Input/output error"},
      {"the library's message", DecodeError(IoError::custom(IoErrorKind::InvalidData, "not UTF-8")), "not UTF-8"},
      {"one field", in_field(DecodeError::unexpected_eof(), "root_offset", "DatHeader"),
       "the data ends early, in field 'root_offset' of DatHeader"},
      {"nested fields", in_field(in_field(DecodeError::unexpected_eof(), "tex_tiling", "TerrainTex"), "terrain_info", "Region"),
       "the data ends early, in field 'tex_tiling' of TerrainTex, in field 'terrain_info' of Region"},
      {"a frame of another shape", DecodeError::rewind_failed(IoError::from_os(ESPIPE), IoError::unexpected_eof()),
       "Illegal seek, rewinding after a failure, failed to fill whole buffer"},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_message(c.error), c.expected);
    expect_one_plain_line(error_message(c.error));
  }
}

// The tests above build their errors by hand; this one takes them from DatDatabase::open, so it
// also fails if open starts returning another error or loses the field context that the wording
// depends on.
TEST(ErrorMessage, WhatOpeningRealFilesGives) {
  testing::TempDir dir;
  const auto empty = dir.write_file("empty.dat", Bytes{});
  // The 350 zero bytes reach past the magic number but not to the end of the header. The expected
  // text names free_count and no bad magic, so the header has to be read in full before the value
  // of its magic is judged.
  const auto short_header = dir.write_file("short.dat", Bytes(350, std::byte{0}));
  struct OpenCase {
    const char* name;
    std::filesystem::path path;
    std::string expected;
  };
  // The temporary directory's path is known only at run time, so the expected texts are put
  // together with debug_quote_path, which applies the quoting that the messages use. The empty
  // file fails at the first header field, magic, and the short one further on, at free_count.
  const std::vector<OpenCase> cases = {
      {"missing", dir / "missing.dat", "cannot open " + debug_quote_path(dir / "missing.dat") + ": No such file or directory"},
      {"a directory", dir.path(), debug_quote_path(dir.path()) + " is a directory"},
      {"empty", empty, debug_quote_path(empty) + " is not an archive: the data ends early, in field 'magic' of DatHeader"},
      {"header cut short", short_header,
       debug_quote_path(short_header) + " is not an archive: the data ends early, in field 'free_count' of DatHeader"},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto opened = DatDatabase::open(c.path);
    // error() may be read only when there is no value, so an unexpected success has to stop the
    // test here.
    ASSERT_FALSE(opened.has_value());
    // On a mismatch, debug_string adds the detailed form of the error, which shows what open
    // returned behind the plain line.
    EXPECT_EQ(error_message(opened.error(), c.path), c.expected) << debug_string(opened.error());
  }
}

}  // namespace
}  // namespace fenwhistle_dat
