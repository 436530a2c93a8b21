// The distribution check: one test case that finds the portal archive, surveys the vertex-modulation
// ranges of every Region record's terrain textures and prints the distribution on stderr. Without an
// archive it prints a skip line and passes.
//
// What the case writes to stderr is captured and shown only when the case fails; `--nocapture`
// (anywhere on the command line, also after `--`) lets it through as it is written.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/survey.hpp"
#include "fenwhistle_dat/utils.hpp"

#ifndef FENWHISTLE_FALLBACK_PORTAL_DAT
#error "the build must define FENWHISTLE_FALLBACK_PORTAL_DAT"
#endif

namespace {

constexpr const char* kSuiteName = "terrain_vertex_modulation_distribution";
constexpr const char* kCaseName = "terrain_vertex_modulation_distribution_against_retail";
constexpr std::string_view kNoCaptureFlag = "--nocapture";

bool g_capture = true;

/// The archive to survey: get_portal_dat_path's answer, else the fallback path fixed at build time
/// when something exists there, else nothing.
std::optional<std::filesystem::path> retail_portal_dat_path() {
  if (auto found = fenwhistle_dat::get_portal_dat_path()) return found;
  std::filesystem::path fallback(FENWHISTLE_FALLBACK_PORTAL_DAT);
  if (fenwhistle_dat::path_exists(fallback)) return fallback;
  return std::nullopt;
}

void terrain_vertex_modulation_distribution_against_retail() {
  const std::optional<std::filesystem::path> dat_path = retail_portal_dat_path();
  if (!dat_path) {
    std::fputs("SKIP: client_portal.dat not found\n", stderr);
    std::fflush(stderr);
    return;
  }

  auto dat = fenwhistle_dat::DatDatabase::open(*dat_path);
  if (!dat) FAIL() << "open retail portal.dat: " << fenwhistle_dat::debug_string(dat.error());

  const fenwhistle_dat::DistributionStats stats = fenwhistle_dat::survey_archive(*dat);
  std::fputs(fenwhistle_dat::format_report(stats).c_str(), stderr);
  std::fflush(stderr);
  if (stats.region_count == 0) FAIL() << fenwhistle_dat::kNoRegionMessage;
}

/// Sends file descriptor 2 to an anonymous temporary file while alive; release() puts the real
/// stderr back and returns what was written.
class StderrCapture {
 public:
  StderrCapture() {
    flush_all();
    std::FILE* sink = std::tmpfile();
    if (sink == nullptr) return;
    saved_fd_ = ::dup(STDERR_FILENO);
    if (saved_fd_ < 0 || ::dup2(::fileno(sink), STDERR_FILENO) < 0) {
      std::fclose(sink);
      if (saved_fd_ >= 0) ::close(saved_fd_);
      saved_fd_ = -1;
      return;
    }
    sink_ = sink;
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() { release(); }

  std::string release() {
    std::string captured;
    if (sink_ == nullptr) return captured;
    flush_all();
    ::dup2(saved_fd_, STDERR_FILENO);
    ::close(saved_fd_);
    std::rewind(sink_);
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, sink_)) > 0) captured.append(buf, n);
    std::fclose(sink_);
    sink_ = nullptr;
    return captured;
  }

 private:
  static void flush_all() {
    std::cerr.flush();
    std::clog.flush();
    std::fflush(stderr);
  }
  std::FILE* sink_ = nullptr;
  int saved_fd_ = -1;
};

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

class DistributionCase : public ::testing::Test {
 public:
  void TestBody() override {
    if (!g_capture) {
      terrain_vertex_modulation_distribution_against_retail();
      return;
    }
    StderrCapture capture;
    terrain_vertex_modulation_distribution_against_retail();
    const std::string captured = capture.release();
    if (HasFailure()) write_all(STDERR_FILENO, captured);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // --nocapture is ours; everything else goes to the runner.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (i > 0 && std::string_view(argv[i]) == kNoCaptureFlag) {
      g_capture = false;
      continue;
    }
    args.push_back(argv[i]);
  }
  args.push_back(nullptr);
  int runner_argc = static_cast<int>(args.size()) - 1;
  ::testing::InitGoogleTest(&runner_argc, args.data());

  ::testing::RegisterTest(kSuiteName, kCaseName, nullptr, nullptr, __FILE__, __LINE__,
                          []() -> ::testing::Test* { return new DistributionCase; });
  return RUN_ALL_TESTS();
}
