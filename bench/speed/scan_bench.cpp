// The whole distribution scan over a realistic archive: 100 000 files, a few Regions (some
// compressed), one file in twenty stored compressed.

#include <benchmark/benchmark.h>

#include <optional>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/survey.hpp"
#include "speed/registry.hpp"
#include "support/workspace.hpp"

namespace fenwhistle_bench {
namespace {

using fenwhistle_dat::DatDatabase;

void scan_open(benchmark::State& state) {
  const auto& path = scan_archive();
  std::optional<DatDatabase> held;
  for (auto _ : state) {
    held.emplace(*DatDatabase::open(path));
    benchmark::DoNotOptimize(held->files.size());
    state.PauseTiming();
    held.reset();
    state.ResumeTiming();
  }
}

void scan_survey(benchmark::State& state) {
  auto dat = DatDatabase::open(scan_archive());
  if (!dat) return state.SkipWithError(fenwhistle_dat::debug_string(dat.error()).c_str());
  std::uint64_t regions = 0;
  for (auto _ : state) {
    const auto stats = fenwhistle_dat::survey_archive(*dat);
    regions = stats.region_count;
    benchmark::DoNotOptimize(stats.samples.data());
  }
  state.counters["regions"] = static_cast<double>(regions);
  if (regions != kScanRegionCount) state.SkipWithError("not every Region decoded");
}

// What the distribution check does end to end, minus printing.
void scan_whole(benchmark::State& state) {
  const auto& path = scan_archive();
  for (auto _ : state) {
    auto dat = DatDatabase::open(path);
    const auto stats = fenwhistle_dat::survey_archive(*dat);
    benchmark::DoNotOptimize(stats.samples.data());
  }
  state.counters["files"] = kScanFileCount;
}

}  // namespace

void register_scan_benchmarks() {
  benchmark::RegisterBenchmark("scan/open", scan_open)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("scan/survey", scan_survey)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("scan/open_and_survey", scan_whole)->Unit(benchmark::kMillisecond);
}

}  // namespace fenwhistle_bench
