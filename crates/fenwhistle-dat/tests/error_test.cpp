// IoError and DatError: kinds, display and debug forms, quoting, and the two conversions.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/io_error.hpp"
#include "fenwhistle_dat/utf8.hpp"
#include "support/printers.hpp"
#include "support/subprocess.hpp"

namespace fenwhistle_dat {

namespace {

using namespace dat_error;

// Expected text for ENOENT, shared by the tests that print the error alone and those that print it
// inside Io or PathError, so a change of the Os form shows up in all of them. The number and the
// message are those of Linux.
const char* const kEnoentDebug = R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })";
// An error made without an errno has no code to print, so it takes the Custom form with its words
// under error.
const char* const kEofDebug = R"(Custom { kind: UnexpectedEof, error: "failed to fill whole buffer" })";

// Which form an error prints in depends on where it came from. With an os_code, the debug form is
// Os with three fields and to_string adds "(os error 2)". Without one, the debug form is Custom
// and to_string gives the message alone.
TEST(IoErrorForms, OsAndCustomErrors) {
  const IoError enoent = IoError::from_os(ENOENT);
  EXPECT_EQ(enoent.kind, IoErrorKind::NotFound);
  EXPECT_EQ(enoent.os_code, ENOENT);
  EXPECT_EQ(enoent.message, "No such file or directory");
  EXPECT_EQ(debug_string(enoent), kEnoentDebug);
  EXPECT_EQ(to_string(enoent), "No such file or directory (os error 2)");

  const IoError eof = IoError::unexpected_eof();
  EXPECT_EQ(eof.kind, IoErrorKind::UnexpectedEof);
  EXPECT_FALSE(eof.os_code.has_value());
  EXPECT_EQ(debug_string(eof), kEofDebug);
  EXPECT_EQ(to_string(eof), "failed to fill whole buffer");

  // The message holds quotes to separate the two forms: the debug form wraps and escapes them,
  // while to_string returns the words untouched.
  const IoError custom = IoError::custom(IoErrorKind::InvalidInput, "say \"no\"");
  EXPECT_EQ(debug_string(custom), R"(Custom { kind: InvalidInput, error: "say \"no\"" })");
  EXPECT_EQ(to_string(custom), "say \"no\"");

  // ENXIO has a system message but no kind of its own, so the message must survive even though the
  // kind falls back to Uncategorized.
  EXPECT_EQ(debug_string(IoError::from_os(ENXIO)),
            R"(Os { code: 6, kind: Uncategorized, message: "No such device or address" })");
  // An error number the system has no text for still renders.
  EXPECT_FALSE(IoError::from_os(99999).message.empty());
}

// Each row checks two mappings, errno to kind and kind to printed name. EACCES and EPERM share one
// kind, so the errno cannot be recovered from the kind. ENXIO and EIO pin the fallback for numbers
// without a kind.
TEST(IoErrorForms, KindsFromErrno) {
  struct Case {
    int code;
    IoErrorKind kind;
    const char* name;
  };
  const Case cases[] = {
      {ENOENT, IoErrorKind::NotFound, "NotFound"},
      {EACCES, IoErrorKind::PermissionDenied, "PermissionDenied"},
      {EPERM, IoErrorKind::PermissionDenied, "PermissionDenied"},
      {EEXIST, IoErrorKind::AlreadyExists, "AlreadyExists"},
      {EAGAIN, IoErrorKind::WouldBlock, "WouldBlock"},
      {ENOTDIR, IoErrorKind::NotADirectory, "NotADirectory"},
      {EISDIR, IoErrorKind::IsADirectory, "IsADirectory"},
      {ENOTEMPTY, IoErrorKind::DirectoryNotEmpty, "DirectoryNotEmpty"},
      {EROFS, IoErrorKind::ReadOnlyFilesystem, "ReadOnlyFilesystem"},
      {ENOSPC, IoErrorKind::StorageFull, "StorageFull"},
      {ESPIPE, IoErrorKind::NotSeekable, "NotSeekable"},
      {EFBIG, IoErrorKind::FileTooLarge, "FileTooLarge"},
      {EINVAL, IoErrorKind::InvalidInput, "InvalidInput"},
      {ETIMEDOUT, IoErrorKind::TimedOut, "TimedOut"},
      {EINTR, IoErrorKind::Interrupted, "Interrupted"},
      {ENOSYS, IoErrorKind::Unsupported, "Unsupported"},
      {ENOMEM, IoErrorKind::OutOfMemory, "OutOfMemory"},
      {ECONNREFUSED, IoErrorKind::ConnectionRefused, "ConnectionRefused"},
      {ECONNRESET, IoErrorKind::ConnectionReset, "ConnectionReset"},
      {ENXIO, IoErrorKind::Uncategorized, "Uncategorized"},
      {EIO, IoErrorKind::Uncategorized, "Uncategorized"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kind_from_errno(c.code), c.kind);
    EXPECT_EQ(kind_name(c.kind), c.name);
  }
  // No errno in the table above gives these four kinds, so their names are checked directly.
  EXPECT_EQ(kind_name(IoErrorKind::InvalidData), "InvalidData");
  EXPECT_EQ(kind_name(IoErrorKind::WriteZero), "WriteZero");
  EXPECT_EQ(kind_name(IoErrorKind::UnexpectedEof), "UnexpectedEof");
  EXPECT_EQ(kind_name(IoErrorKind::Other), "Other");
}

// Builds an equal value on each call, which lets a test compare the results of separate calls. The
// single context frame is what turns the one-line message into a backtrace block, and its file and
// number come out there as "lib:176".
DecodeError decode_error_with_context() {
  return DecodeError::unexpected_eof().with_context(
      ContextFrame{"While parsing field 'magic' in DatHeader", SourceLocation{"crates/fenwhistle-dat/src/lib", 176}});
}

TEST(DatErrorDebugForm, EveryVariant) {
  // The expected block is taken from to_string, so the BinRead row here proves only that the debug
  // form wraps the display form. The literal text of the block is pinned by the next test.
  const std::string backtrace = to_string(decode_error_with_context());
  struct Case {
    const char* name;
    DatError error;
    std::string expected;
  };
  // One value in a variant prints bare in parentheses, and several print as named fields in
  // braces. Ids come out in decimal: 0x13000001 is 318767104 + 1, so 318767105. The value
  // 4294967295 is the largest 32-bit id and would turn negative if it were printed as signed.
  // Strings are quoted even when empty.
  const std::vector<Case> cases = {
      {"Io os", Io{IoError::from_os(ENOENT)}, std::string("Io(") + kEnoentDebug + ")"},
      {"Io custom", Io{IoError::unexpected_eof()}, std::string("Io(") + kEofDebug + ")"},
      {"BinRead plain", BinRead{DecodeError::unexpected_eof()}, "BinRead(failed to fill whole buffer)"},
      {"BinRead with context", BinRead{decode_error_with_context()}, "BinRead(" + backtrace + ")"},
      {"NotFound", NotFound{7}, "NotFound(7)"},
      {"NotFound large id", NotFound{0x13000001}, "NotFound(318767105)"},
      {"DuplicateId", DuplicateId{4294967295u}, "DuplicateId(4294967295)"},
      {"DuplicateNamespacedId", DuplicateNamespacedId{"x", 3},
       R"(DuplicateNamespacedId { namespace: "x", file_id: 3 })"},
      {"InvalidMagic", InvalidMagic{"bad"}, R"(InvalidMagic("bad"))"},
      {"UnsupportedVersion", UnsupportedVersion{0}, "UnsupportedVersion(0)"},
      {"InvalidNamespace", InvalidNamespace{""}, R"(InvalidNamespace(""))"},
      {"Corruption", Corruption{"text"}, R"(Corruption("text"))"},
      {"DecompressionFailed", DecompressionFailed{12}, "DecompressionFailed(12)"},
      {"PathError", PathError{"/p", IoError::from_os(ENOENT)},
       std::string(R"(PathError { path: "/p", source: )") + kEnoentDebug + " }"},
      {"Other", Other{"a \"quoted\" word"}, R"(Other("a \"quoted\" word"))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(debug_string(c.error), c.expected);
  }
}

TEST(DatErrorDebugForm, BinReadWithContextIsTheWholeBacktraceBlock) {
  // The block is spelled out byte for byte, with the bold sequences (\x1b[1m on, \x1b[22m off) and
  // the blank lines. The closing parenthesis therefore stands on a line of its own, after the
  // empty line that ends the block.
  const std::string expected =
      "BinRead(\n"
      " \u257A\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501"
      "\u2501\u2501\u2501\u2505 Backtrace \u2505\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501"
      "\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2501\u2578\n"
      "\n"
      " 0: \x1b[1m\x1b[1mError: failed to fill whole buffer\x1b[22m\n"
      "           \x1b[1mWhile parsing field 'magic' in DatHeader\x1b[22m\x1b[22m\n"
      "     at crates/fenwhistle-dat/src/lib:176\n"
      "\n"
      " \u257A" +
      [] {
        // U+2501 takes three bytes in UTF-8, so the string constructor that repeats one char
        // cannot build this rule. The loop appends the whole sequence 53 times.
        std::string rule;
        for (int i = 0; i < 53; ++i) rule += "\u2501";
        return rule;
      }() +
      "\u2578\n\n)";
  EXPECT_EQ(debug_string(DatError(decode_error_with_context())), expected);
}

// Both conversions are written as copy initialisation, which compiles only while they stay
// implicit. Making them explicit would break code that returns an IoError or a DecodeError where a
// DatError is expected.
TEST(DatErrorConversions, IoAndDecodeErrorsKeepTheirValue) {
  const IoError io = IoError::from_os(EACCES);
  const DatError from_io = io;
  ASSERT_TRUE(from_io.is<Io>());
  EXPECT_EQ(from_io.get_if<Io>()->error, io);

  const DecodeError decode = decode_error_with_context();
  const DatError from_decode = decode;
  ASSERT_TRUE(from_decode.is<BinRead>());
  EXPECT_EQ(from_decode.get_if<BinRead>()->error, decode);
  // The decode error is itself about an unexpected end of data, yet it must stay a BinRead and not
  // be folded into Io.
  EXPECT_FALSE(from_decode.is<Io>());
}

TEST(DebugQuote, Escapes) {
  struct Case {
    const char* name;
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"plain", "abc", R"("abc")"},
      {"empty", "", R"("")"},
      {"quote and backslash", "a\"b\\c", R"("a\"b\\c")"},
      {"tab cr lf", "\t\r\n", R"("\t\r\n")"},
      {"nul", std::string("a\0b", 3), R"("a\0b")"},
      {"other C0 controls", "\x01\x1b\x1f", R"("\u{1}\u{1b}\u{1f}")"},
      {"DEL", "\x7f", R"("\u{7f}")"},
      {"C1 controls", "\u0080\u009f", R"("\u{80}\u{9f}")"},
      {"soft hyphen", "\u00ad", R"("\u{ad}")"},
      {"line and paragraph separators", "\u2028\u2029", R"("\u{2028}\u{2029}")"},
      {"zero width space and BOM", "\u200b\ufeff", R"("\u{200b}\u{feff}")"},
      {"noncharacter", "\uffff", R"("\u{ffff}")"},
      {"printable non-ascii kept", "caf\u00e9 \u20ac \U0001F600 e\u0301 \u4e2d", "\"caf\u00e9 \u20ac \U0001F600 e\u0301 \u4e2d\""},
      {"separators other than the space", "a\u00a0b\u3000c\u202f", R"("a\u{a0}b\u{3000}c\u{202f}")"},
      {"private use", "\ue000\U000F0000\U0010FFFD", R"("\u{e000}\u{f0000}\u{10fffd}")"},
      {"unassigned", "\u0378\U0001FFFD\U000E01F0", R"("\u{378}\u{1fffd}\u{e01f0}")"},
      {"format characters", "\u0600\U000110BD\U000E0001", R"("\u{600}\u{110bd}\u{e0001}")"},
      {"last code point", "\U0010FFFF", R"("\u{10ffff}")"},
      {"single quote kept", "it's", R"("it's")"},
      {"invalid byte", "a\xff" "b", R"("a\xffb")"},
      {"truncated sequence", "\xe2\x82", R"("\xe2\x82")"},
      {"overlong", "\xc0\xaf", R"("\xc0\xaf")"},
      {"encoded surrogate", "\xed\xa0\x80", R"("\xed\xa0\x80")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(debug_quote(c.text), c.expected);
  }
}

// Returns one code point as a string, so that the loop over all of Unicode can use it both as
// input and as expected output.
std::string utf8(char32_t cp) {
  std::string out;
  append_utf8(out, cp);
  return out;
}

// The Unicode version the library's table was generated from, as its header states it.
std::string table_unicode_version() {
  // The header is read as text from the source tree. If it cannot be opened, the text is empty,
  // the key is not found, and the returned message, which equals no version, makes the caller's
  // comparison fail with the path in view.
  const std::filesystem::path table = std::filesystem::path(FENWHISTLE_TEST_SOURCE_DIR) / "../src/unprintable_ranges.hpp";
  std::ifstream in(table);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string key = "kUnprintableUnicodeVersion = \"";
  const auto at = text.find(key);
  if (at == std::string::npos) return "(not found in " + table.string() + ")";
  // Takes what lies between the key and the next quote. With the key at 0 and 30 characters long,
  // a version "1.2.3" has its closing quote at 35, and 35 - 0 - 30 gives the 5 characters wanted.
  return text.substr(at + key.size(), text.find('"', at + key.size()) - at - key.size());
}

// Python's str.isprintable() is false for exactly the categories the debug form escapes, so every
// code point is checked against it. The table is generated with this same python3; a python3 of
// another Unicode version is a stale table, not a tolerated difference.
TEST(DebugQuote, EscapesExactlyWhatPythonCannotPrint) {
  const std::filesystem::path python = "/usr/bin/python3";
  if (::access(python.c_str(), X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
  // The script prints its Unicode version on one line, then one digit for each code point from 0
  // to 0x10FFFF with no separators, so a digit's position is its code point. Surrogates get a
  // digit too, which keeps the positions after them right.
  const auto result = testing::run_process(
      {python.string(), "-c",
       "import sys, unicodedata\n"
       "sys.stdout.write(unicodedata.unidata_version + '\\n')\n"
       "sys.stdout.write(''.join('1' if chr(c).isprintable() else '0' for c in range(0x110000)))\n"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const auto newline = result.out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  const std::string version = result.out.substr(0, newline);
  const std::string printable = result.out.substr(newline + 1);
  // The loop below indexes this string by code point without a further check, so a short output
  // has to stop the test here.
  ASSERT_EQ(printable.size(), 0x110000u);
  ASSERT_EQ(version, table_unicode_version())
      << "the table comes from another Unicode version: run crates/fenwhistle-dat/src/unprintable_ranges.py";

  const std::map<char32_t, std::string> own_escapes = {
      {U'"', R"(\")"}, {U'\\', R"(\\)"}, {U'\t', R"(\t)"}, {U'\r', R"(\r)"}, {U'\n', R"(\n)"}, {U'\0', R"(\0)"}};
  int mismatches = 0;
  std::size_t escaped = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    // Surrogates have no UTF-8 form: their encodings are invalid bytes, escaped as \xNN.
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string expected;
    if (const auto own = own_escapes.find(cp); own != own_escapes.end()) {
      expected = own->second;
    } else if (printable[cp] == '1') {
      expected = utf8(cp);
    } else {
      char hex[16];
      std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(cp));
      expected = hex;
      ++escaped;
    }
    expected = '"' + expected + '"';
    const std::string got = debug_quote(utf8(cp));
    // The counter goes up on each mismatch, but only the first ten are printed, so a wrong table
    // gives a readable log and the total is still checked at the end.
    if (got != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp) << ": got " << got << ", python3 says " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Sanity of the reference itself: unassigned and private-use planes make most code points escaped.
  EXPECT_GT(escaped, 0x80000u);
}

// A path may hold any bytes but nul on Linux, so those that are not UTF-8 are shown as \xNN while
// valid accented letters stay as they are. PathError must use the same quoting for its path field.
TEST(DebugQuote, PathsWithBytesThatAreNotUtf8) {
  EXPECT_EQ(debug_quote_path("/data/portal.dat"), R"("/data/portal.dat")");
  EXPECT_EQ(debug_quote_path("/tmp/\xff\xfe" "x.dat"), R"("/tmp/\xff\xfex.dat")");
  EXPECT_EQ(debug_quote_path("/tmp/caf\u00e9\n"), "\"/tmp/caf\u00e9\\n\"");
  const DatError error = PathError{"/d/\x80", IoError::from_os(ENOENT)};
  EXPECT_EQ(debug_string(error), std::string(R"(PathError { path: "/d/\x80", source: )") + kEnoentDebug + " }");
}

// Streaming differs from to_string for system errors: the "(os error 2)" ending is left out.
// Custom words are written without quotes or escapes, unlike the debug form.
TEST(IoErrorForms, StreamsWriteThePlainMessage) {
  struct Case {
    const char* name;
    IoError error;
    std::string text;
  };
  const Case cases[] = {
      {"from the system: no error number", IoError::from_os(ENOENT), "No such file or directory"},
      {"the library's own", IoError::unexpected_eof(), "failed to fill whole buffer"},
      {"custom words as given", IoError::custom(IoErrorKind::InvalidInput, "say \"no\""), "say \"no\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    out << c.error;
    EXPECT_EQ(out.str(), c.text);
  }
}

}  // namespace
}  // namespace fenwhistle_dat
