// The C++ side of the Python comparison.
//   fenwhistle_python_read_all write ARCHIVE        the suite's 100 000-file scan archive, copied to
//                                                   ARCHIVE so that Python reads the very same file
//   fenwhistle_python_read_all time ARCHIVE PASSES  the CPU time of reading every file with the plain
//                                                   C++ loop, fastest of PASSES, printed as
//                                                   "cpp_ns <ns> files <n> bytes <total>"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string_view>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"
#include "support/workspace.hpp"

namespace {

std::uint64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

}  // namespace

int write_archive(const std::filesystem::path& archive) {
  std::error_code ec;
  std::filesystem::copy_file(fenwhistle_bench::scan_archive(), archive, ec);
  fenwhistle_bench::remove_workspace();
  if (ec) {
    std::fprintf(stderr, "cannot write %s: %s\n", archive.c_str(), ec.message().c_str());
    return 1;
  }
  return 0;
}

int time_reads(const std::filesystem::path& archive, int passes) {
  auto dat = fenwhistle_dat::DatDatabase::open(archive);
  if (!dat) {
    std::fprintf(stderr, "%s\n", fenwhistle_dat::debug_string(dat.error()).c_str());
    return 1;
  }
  std::uint64_t fastest = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t total = 0;
  for (int pass = 0; pass < passes; ++pass) {
    total = 0;
    const std::uint64_t start = thread_cpu_ns();
    for (const auto& [id, entry] : dat->files()) {
      auto data = dat->get_file(id);
      if (!data) {
        std::fprintf(stderr, "file %u: %s\n", id, fenwhistle_dat::debug_string(data.error()).c_str());
        return 1;
      }
      total += data->size();
    }
    fastest = std::min(fastest, thread_cpu_ns() - start);
  }
  std::printf("cpp_ns %llu files %zu bytes %llu\n", static_cast<unsigned long long>(fastest), dat->files().size(),
              static_cast<unsigned long long>(total));
  return 0;
}

int main(int argc, char** argv) {
  const std::string_view command = argc > 1 ? argv[1] : "";
  if (command == "write" && argc == 3) return write_archive(argv[2]);
  if (command == "time" && argc == 4) return time_reads(argv[2], std::max(1, std::atoi(argv[3])));
  std::fprintf(stderr, "usage: %s write ARCHIVE | time ARCHIVE PASSES\n", argv[0]);
  return 2;
}
