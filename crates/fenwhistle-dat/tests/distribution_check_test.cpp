// The distribution check run as a subprocess: where it looks for the archive, the skip, the stderr
// capture, and its failure messages. Most cases run the probe build, whose recorded source directory
// and fallback path lie inside the build folder, so the tests can place archives at both.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/survey.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "support/bytes.hpp"
#include "support/region_samples.hpp"
#include "support/subprocess.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat {
namespace {

namespace fs = std::filesystem;
using testing::ProcessResult;

const std::string kSkipLine = "SKIP: client_portal.dat not found\n";
const fs::path kProbeExe = FENWHISTLE_PROBE_EXE;
const fs::path kMainExe = FENWHISTLE_DISTRIBUTION_EXE;
const fs::path kProbeSourceDir = FENWHISTLE_PROBE_SOURCE_DIR;
const fs::path kProbeRepoDats = fs::path(FENWHISTLE_PROBE_SOURCE_DIR "/../../dats/portal.dat");
const fs::path kProbeFallback = FENWHISTLE_PROBE_FALLBACK;

// Binds a Unix socket at `path`: an entry that exists but cannot be opened as a file (ENXIO).
class UnixSocket {
 public:
  explicit UnixSocket(const fs::path& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (fd_ < 0 || path.native().size() >= sizeof addr.sun_path) {
      ADD_FAILURE() << "cannot make a socket at " << path;
      return;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ADD_FAILURE() << "bind " << path;
  }
  UnixSocket(const UnixSocket&) = delete;
  UnixSocket& operator=(const UnixSocket&) = delete;
  ~UnixSocket() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_ = -1;
};

Bytes region_file(std::uint32_t seed) {
  ByteWriter out;
  testing::make_sample_region(seed, testing::SampleShape::Full).pack(out);
  return std::move(out).take();
}

Bytes archive_with(const std::vector<ArchiveFile>& files) {
  auto bytes = build_archive(files);
  EXPECT_TRUE(bytes.has_value()) << debug_string(bytes.error());
  return bytes ? std::move(*bytes) : Bytes{};
}

// An archive with two Regions and one other file: the check passes on it.
Bytes archive_with_regions() {
  return archive_with({ArchiveFile{.id = 0x13000001, .data = region_file(1)},
                       ArchiveFile{.id = 0x13000002, .data = region_file(2), .compress = true},
                       ArchiveFile{.id = 0x06000001, .data = testing::bytes({1, 2, 3})}});
}

// An archive whose directory holds no Region: the check prints an all-zero report and fails.
Bytes archive_without_regions() {
  return archive_with({ArchiveFile{.id = 0x06000001, .data = testing::bytes({1, 2, 3})}});
}

// The report the check must print for the archive at `path`, computed in this process.
std::string expected_report(const fs::path& path) {
  auto dat = DatDatabase::open(path);
  EXPECT_TRUE(dat.has_value()) << debug_string(dat.error());
  if (!dat) return {};
  return format_report(survey_archive(*dat));
}

// The probe's places are fixed per build, so cases that use them take a lock for their whole run
// (ctest may run several of them at once) and start and end with nothing at either place.
class DistributionCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path lock_path = fs::path(FENWHISTLE_TEST_BINARY_DIR) / "distribution-probe.lock";
    lock_fd_ = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(lock_fd_, 0);
    while (::flock(lock_fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
    fs::create_directories(kProbeSourceDir);
    fs::create_directories(kProbeRepoDats.parent_path());
    fs::create_directories(kProbeFallback.parent_path());
    clear();
  }
  void TearDown() override {
    clear();
    if (lock_fd_ >= 0) ::close(lock_fd_);  // releases the lock
  }
  static void clear() {
    std::error_code ignored;
    fs::remove_all(kProbeRepoDats, ignored);
    fs::remove_all(kProbeFallback, ignored);
  }
  static void place(const fs::path& path, const Bytes& data) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
    testing::TempDir scratch;
    fs::copy_file(scratch.write_file("a.dat", data), path);
  }

  /// Runs `exe` with FENWHISTLE_PORTAL_DAT set to `env` (unset when nullopt).
  static ProcessResult run(const fs::path& exe, std::optional<std::string> env, std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {exe.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    testing::ProcessOptions options;
    options.env["FENWHISTLE_PORTAL_DAT"] = std::move(env);
    options.env["GTEST_COLOR"] = "no";
    return testing::run_process(argv, options);
  }

  testing::TempDir dir_;
  int lock_fd_ = -1;
};

std::string describe(const ProcessResult& r) {
  return "exit " + std::to_string(r.exit_code) + "\n--- stdout\n" + r.out + "--- stderr\n" + r.err;
}

TEST_F(DistributionCheck, NothingAnywhereSkipsAndPasses) {
  const ProcessResult nocapture = run(kProbeExe, std::nullopt, {"--nocapture"});
  EXPECT_EQ(nocapture.exit_code, 0) << describe(nocapture);
  EXPECT_EQ(nocapture.err, kSkipLine) << "the skip line is the only thing the case writes";
  EXPECT_NE(nocapture.out.find("[  PASSED  ] 1 test."), std::string::npos) << describe(nocapture);
  EXPECT_EQ(nocapture.out.find("SKIPPED"), std::string::npos) << "a skip is a pass, not an ignored case";

  const ProcessResult after_separator = run(kProbeExe, std::nullopt, {"--", "--nocapture"});
  EXPECT_EQ(after_separator.exit_code, 0) << describe(after_separator);
  EXPECT_EQ(after_separator.err, kSkipLine);

  const ProcessResult captured = run(kProbeExe, std::nullopt);
  EXPECT_EQ(captured.exit_code, 0) << describe(captured);
  EXPECT_EQ(captured.err, "") << "a passing case's output stays captured";

  // An empty or dangling variable is a miss too.
  const ProcessResult empty_env = run(kProbeExe, "", {"--nocapture"});
  EXPECT_EQ(empty_env.err, kSkipLine) << describe(empty_env);
  const ProcessResult missing_env = run(kProbeExe, (dir_ / "nothing.dat").string(), {"--nocapture"});
  EXPECT_EQ(missing_env.err, kSkipLine) << describe(missing_env);
}

TEST_F(DistributionCheck, RegistersExactlyOneCase) {
  const ProcessResult r = run(kProbeExe, std::nullopt, {"--gtest_list_tests"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "terrain_vertex_modulation_distribution.\n"
            "  terrain_vertex_modulation_distribution_against_retail\n");
  const ProcessResult main_list = run(kMainExe, std::nullopt, {"--gtest_list_tests"});
  EXPECT_EQ(main_list.out, r.out);
}

TEST_F(DistributionCheck, TheVariableWinsOverRepoDataAndFallback) {
  // Both other places hold good archives; the variable names an entry that cannot be opened, so
  // only a run that used it fails.
  place(kProbeRepoDats, archive_with_regions());
  place(kProbeFallback, archive_with_regions());
  const fs::path socket_path = dir_ / "portal.sock";
  UnixSocket socket(socket_path);
  const ProcessResult r = run(kProbeExe, socket_path.string());
  EXPECT_NE(r.exit_code, 0) << describe(r);
  EXPECT_NE(r.out.find("open retail portal.dat: PathError { path: \"" + socket_path.string() +
                       "\", source: Os { code: 6, kind: Uncategorized, message: \"No such device or address\" } }"),
            std::string::npos)
      << describe(r);
  EXPECT_EQ(r.err, "") << "nothing is printed before an open failure";
}

TEST_F(DistributionCheck, RepoDataWinsOverTheFallbackAndKeepsItsDotDots) {
  place(kProbeFallback, archive_with_regions());
  // Socket paths are short; the data file's place is reached through a link to one.
  UnixSocket socket(dir_ / "repo.sock");
  fs::create_symlink(dir_ / "repo.sock", kProbeRepoDats);
  const ProcessResult r = run(kProbeExe, std::nullopt, {"--nocapture"});
  EXPECT_NE(r.exit_code, 0) << describe(r);
  EXPECT_NE(r.out.find("open retail portal.dat: PathError { path: \"" + kProbeRepoDats.string() + "\""),
            std::string::npos)
      << describe(r);
  EXPECT_NE(kProbeRepoDats.string().find("/crates/fenwhistle-dat/../../dats/portal.dat"), std::string::npos);
  EXPECT_EQ(r.err, "") << "nothing is printed before an open failure, captured or not";
}

TEST_F(DistributionCheck, FallbackIsUsedWhenNothingElseExists) {
  UnixSocket socket(dir_ / "fallback.sock");
  fs::create_symlink(dir_ / "fallback.sock", kProbeFallback);
  const ProcessResult r = run(kProbeExe, (dir_ / "nothing.dat").string());
  EXPECT_NE(r.exit_code, 0) << describe(r);
  EXPECT_NE(r.out.find("open retail portal.dat: PathError { path: \"" + kProbeFallback.string() + "\""),
            std::string::npos)
      << describe(r);
}

TEST_F(DistributionCheck, PassingRunHidesTheReportUnlessNotCapturing) {
  place(kProbeFallback, archive_with_regions());
  const std::string report = expected_report(kProbeFallback);
  ASSERT_NE(report.find("  Region (0x13) records      = 2\n"), std::string::npos) << report;

  const ProcessResult captured = run(kProbeExe, std::nullopt);
  EXPECT_EQ(captured.exit_code, 0) << describe(captured);
  EXPECT_EQ(captured.err, "");

  const ProcessResult nocapture = run(kProbeExe, std::nullopt, {"--nocapture"});
  EXPECT_EQ(nocapture.exit_code, 0) << describe(nocapture);
  EXPECT_EQ(nocapture.err, report);
}

TEST_F(DistributionCheck, NoRegionPrintsTheReportThenFails) {
  place(kProbeFallback, archive_without_regions());
  const std::string report = expected_report(kProbeFallback);
  ASSERT_NE(report.find("  Region (0x13) records      = 0\n"), std::string::npos) << report;

  for (bool nocapture : {false, true}) {
    SCOPED_TRACE(nocapture ? "--nocapture" : "captured");
    const ProcessResult r = run(kProbeExe, std::nullopt, nocapture ? std::vector<std::string>{"--nocapture"}
                                                                   : std::vector<std::string>{});
    EXPECT_NE(r.exit_code, 0) << describe(r);
    EXPECT_EQ(r.err, report) << "a failed case shows what it wrote";
    EXPECT_NE(r.out.find(kNoRegionMessage), std::string::npos) << describe(r);
  }
}

TEST_F(DistributionCheck, ArchiveShorterThanItsHeaderFailsWithBinRead) {
  const fs::path short_archive = dir_.write_file("short.dat", Bytes(330, std::byte{0}));
  const ProcessResult r = run(kProbeExe, short_archive.string());
  EXPECT_NE(r.exit_code, 0) << describe(r);
  EXPECT_NE(r.out.find("open retail portal.dat: BinRead("), std::string::npos) << describe(r);
  EXPECT_NE(r.out.find("failed to fill whole buffer"), std::string::npos) << describe(r);
  EXPECT_EQ(r.err, "");
}

TEST_F(DistributionCheck, DirectoryOpensButCannotBeRead) {
  // open(2) accepts a directory read-only; the header read then fails with EISDIR.
  const ProcessResult r = run(kProbeExe, dir_.path().string());
  EXPECT_NE(r.exit_code, 0) << describe(r);
  EXPECT_NE(r.out.find("open retail portal.dat: BinRead("), std::string::npos) << describe(r);
  EXPECT_NE(r.out.find("Is a directory (os error 21)"), std::string::npos) << describe(r);
}

TEST_F(DistributionCheck, MainBuildUsesTheVariableAndSkipsWithoutAnArchive) {
  place(kProbeFallback, archive_with_regions());  // not a place the main build looks at
  const fs::path archive = dir_.write_file("portal.dat", archive_with_regions());
  const ProcessResult with_env = run(kMainExe, archive.string(), {"--nocapture"});
  EXPECT_EQ(with_env.exit_code, 0) << describe(with_env);
  EXPECT_EQ(with_env.err, expected_report(archive));

  const fs::path repo_dats = fs::path(FENWHISTLE_TEST_SOURCE_DIR) / "../../../dats/portal.dat";
  if (fs::exists(FENWHISTLE_REAL_FALLBACK) || fs::exists(repo_dats)) {
    GTEST_SKIP() << "an archive exists on this machine; the skip path cannot be observed";
  }
  const ProcessResult skip = run(kMainExe, std::nullopt, {"--nocapture"});
  EXPECT_EQ(skip.exit_code, 0) << describe(skip);
  EXPECT_EQ(skip.err, kSkipLine);
}

}  // namespace
}  // namespace fenwhistle_dat
