// IoError and DatError: kinds, display and debug forms, quoting, and the two conversions.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/io_error.hpp"
#include "support/printers.hpp"

namespace fenwhistle_dat {

namespace {

using namespace dat_error;

const char* const kEnoentDebug = R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })";
const char* const kEofDebug = R"(Custom { kind: UnexpectedEof, error: "failed to fill whole buffer" })";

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

  const IoError custom = IoError::custom(IoErrorKind::InvalidInput, "say \"no\"");
  EXPECT_EQ(debug_string(custom), R"(Custom { kind: InvalidInput, error: "say \"no\"" })");
  EXPECT_EQ(to_string(custom), "say \"no\"");

  EXPECT_EQ(debug_string(IoError::from_os(ENXIO)),
            R"(Os { code: 6, kind: Uncategorized, message: "No such device or address" })");
  // An error number the system has no text for still renders.
  EXPECT_FALSE(IoError::from_os(99999).message.empty());
}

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
  EXPECT_EQ(kind_name(IoErrorKind::InvalidData), "InvalidData");
  EXPECT_EQ(kind_name(IoErrorKind::WriteZero), "WriteZero");
  EXPECT_EQ(kind_name(IoErrorKind::UnexpectedEof), "UnexpectedEof");
  EXPECT_EQ(kind_name(IoErrorKind::Other), "Other");
}

DecodeError decode_error_with_context() {
  return DecodeError::unexpected_eof().with_context(
      ContextFrame{"While parsing field 'magic' in DatHeader", SourceLocation{"crates/fenwhistle-dat/src/lib", 176}});
}

TEST(DatErrorDebugForm, EveryVariant) {
  const std::string backtrace = to_string(decode_error_with_context());
  struct Case {
    const char* name;
    DatError error;
    std::string expected;
  };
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
        std::string rule;
        for (int i = 0; i < 53; ++i) rule += "\u2501";
        return rule;
      }() +
      "\u2578\n\n)";
  EXPECT_EQ(debug_string(DatError(decode_error_with_context())), expected);
}

TEST(DatErrorConversions, IoAndDecodeErrorsKeepTheirValue) {
  const IoError io = IoError::from_os(EACCES);
  const DatError from_io = io;
  ASSERT_TRUE(from_io.is<Io>());
  EXPECT_EQ(from_io.get_if<Io>()->error, io);

  const DecodeError decode = decode_error_with_context();
  const DatError from_decode = decode;
  ASSERT_TRUE(from_decode.is<BinRead>());
  EXPECT_EQ(from_decode.get_if<BinRead>()->error, decode);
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
      {"printable non-ascii kept", "caf\u00e9 \u20ac \U0001F600 \u00a0", "\"caf\u00e9 \u20ac \U0001F600 \u00a0\""},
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

TEST(DebugQuote, PathsWithBytesThatAreNotUtf8) {
  EXPECT_EQ(debug_quote_path("/data/portal.dat"), R"("/data/portal.dat")");
  EXPECT_EQ(debug_quote_path("/tmp/\xff\xfe" "x.dat"), R"("/tmp/\xff\xfex.dat")");
  EXPECT_EQ(debug_quote_path("/tmp/caf\u00e9\n"), "\"/tmp/caf\u00e9\\n\"");
  const DatError error = PathError{"/d/\x80", IoError::from_os(ENOENT)};
  EXPECT_EQ(debug_string(error), std::string(R"(PathError { path: "/d/\x80", source: )") + kEnoentDebug + " }");
}

}  // namespace
}  // namespace fenwhistle_dat
