// verify_archive over the realistic 100 000-file archive, beside what a caller pays to read every
// file of it: opening it and fetching each file with get_file (the same reading verify does, and
// verify's own walk, chains, LRS lengths and Region decoding on top).

#include <benchmark/benchmark.h>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/verify.hpp"
#include "speed/registry.hpp"
#include "support/workspace.hpp"

namespace fenwhistle_bench {
namespace {

using fenwhistle_dat::DatDatabase;

void verify_archive(benchmark::State& state) {
  const auto& path = scan_archive();
  std::uint64_t files = 0;
  std::uint64_t findings = 0;
  for (auto _ : state) {
    auto report = fenwhistle_dat::verify_archive(path);
    if (!report) return state.SkipWithError(fenwhistle_dat::debug_string(report.error()).c_str());
    files = report->files;
    findings = report->findings.size();
    benchmark::DoNotOptimize(report->bytes);
  }
  state.counters["files"] = static_cast<double>(files);
  if (findings != 0) state.SkipWithError("the writer's archive should verify clean");
  if (files != kScanFileCount) state.SkipWithError("not every file was checked");
}

// Open, then get_file for every id: every file read (and decompressed) once.
void open_and_get_every_file(benchmark::State& state) {
  const auto& path = scan_archive();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    auto dat = DatDatabase::open(path);
    if (!dat) return state.SkipWithError(fenwhistle_dat::debug_string(dat.error()).c_str());
    bytes = 0;
    for (const auto& [id, entry] : dat->files()) {
      auto data = dat->get_file(id);
      if (!data) return state.SkipWithError(fenwhistle_dat::debug_string(data.error()).c_str());
      bytes += data->size();
      benchmark::DoNotOptimize(data->data());
    }
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}

}  // namespace

void register_verify_benchmarks() {
  benchmark::RegisterBenchmark("verify/archive_100k", verify_archive)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("verify/open_and_get_file_every_file_100k", open_and_get_every_file)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace fenwhistle_bench
