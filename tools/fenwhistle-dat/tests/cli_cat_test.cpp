// cat: a file's bytes, decompressed or as stored, to stdout or a file.

#include "fenwhistle_dat/lrs.hpp"

#include "cli_harness.hpp"

namespace fenwhistle_dat::testing {
namespace {

// The library's own read_file_data supplies the stored bytes, so --raw is judged against the
// archive and the plain form against the fixture's data. The explicit "-o -" must act like the
// default and reach stdout.
TEST_F(CliTest, CatGivesDecompressedBytesAndRawGivesTheStoredOnes) {
  const DatDatabase dat = open_or_fail(archive_);
  for (const std::uint32_t id : {kCompressedFile, kRegionB, kPlainFile, kOtherTypeFile}) {
    SCOPED_TRACE(id);
    const DatFileEntry& entry = dat.files().at(id);
    const auto stored = dat.read_file_data(entry.offset, entry.size);
    ASSERT_TRUE(stored.has_value());

    const ProcessResult plain = cli({"cat", archive_.string(), bare_hex(id)});
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    EXPECT_EQ(bytes_from(plain.out), file(id).data);

    const ProcessResult raw = cli({"cat", archive_.string(), bare_hex(id), "--raw", "-o", "-"});
    ASSERT_EQ(raw.exit_code, 0) << raw.err;
    EXPECT_EQ(bytes_from(raw.out), *stored);
    // Only an entry flagged compress may give two different outputs. Decompressing the stored
    // bytes ties the two together, while for the others both forms must match.
    if (file(id).compress) {
      EXPECT_NE(raw.out, plain.out);
      EXPECT_LT(raw.out.size(), plain.out.size()) << "the repetitive data compresses";
      EXPECT_EQ(decompress_lrs(*stored), file(id).data);
    } else {
      EXPECT_EQ(raw.out, plain.out);
    }
  }
}

TEST_F(CliTest, CatToAFileRefusesAnExistingOneUnlessForced) {
  const auto target = dir_ / "cat.bin";
  const ProcessResult first = cli({"cat", archive_.string(), "0x06000011", "-o", target.string()});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, "");
  EXPECT_EQ(read_whole_file(target), file(kCompressedFile).data);

  // The target now holds text that neither archive file contains, and the next runs ask for
  // another id than the first. A refused run that wrote anyway, or a forced one that wrote
  // nothing, would therefore show in the content.
  dir_.write_file("cat.bin", bytes_of("precious"));
  const ProcessResult refused = cli({"cat", archive_.string(), "0x06000010", "-o", target.string()});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("already exists"), std::string::npos) << refused.err;
  EXPECT_EQ(text_of(read_whole_file(target)), "precious");

  const ProcessResult forced = cli({"cat", archive_.string(), "0x06000010", "-o", target.string(), "--force"});
  ASSERT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_EQ(read_whole_file(target), file(kPlainFile).data);

  // No -o here, so the empty stdout shows that a failed lookup writes nothing before it reports.
  const ProcessResult missing = cli({"cat", archive_.string(), "0x06000099"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "fenwhistle-dat: no file 0x06000099 in " + debug_quote_path(archive_) + "\n");
  EXPECT_EQ(missing.out, "");
}

}  // namespace
}  // namespace fenwhistle_dat::testing
