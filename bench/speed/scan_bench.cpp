// The whole distribution scan over a realistic archive: 100 000 files, a few Regions (some
// compressed), one file in twenty stored compressed; and a fetch of every one of its files.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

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
    benchmark::DoNotOptimize(held->files().size());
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

// Every file of the archive fetched in directory order, each into a new buffer (get_file(id)) or
// all into one buffer that keeps its capacity (get_file(id, out)).
void fetch_every_file(benchmark::State& state, bool reuse) {
  auto dat = DatDatabase::open(scan_archive());
  if (!dat) return state.SkipWithError(fenwhistle_dat::debug_string(dat.error()).c_str());
  const std::vector<std::uint32_t> ids = dat->ids();
  fenwhistle_dat::Bytes buffer;
  auto fetch_all = [&] {
    std::uint64_t total = 0;
    for (const std::uint32_t id : ids) {
      if (reuse) {
        if (!dat->get_file(id, buffer)) return std::uint64_t{0};
        total += buffer.size() + std::to_integer<std::uint64_t>(buffer.empty() ? std::byte{} : buffer.back());
      } else {
        const auto bytes = dat->get_file(id);
        if (!bytes) return std::uint64_t{0};
        total += bytes->size() + std::to_integer<std::uint64_t>(bytes->empty() ? std::byte{} : bytes->back());
      }
    }
    return total;
  };
  const std::uint64_t total = fetch_all();
  if (total == 0) return state.SkipWithError("a file could not be fetched");
  for (auto _ : state) {
    const std::uint64_t again = fetch_all();
    if (again != total) return state.SkipWithError("the two passes fetched different bytes");
    benchmark::DoNotOptimize(again);
  }
  state.counters["files"] = static_cast<double>(ids.size());
  // Sizes plus last bytes: the allocating and the reusing loop must agree on it.
  state.counters["checksum"] = static_cast<double>(total);
}

}  // namespace

void register_scan_benchmarks() {
  benchmark::RegisterBenchmark("scan/open", scan_open)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("scan/survey", scan_survey)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("scan/open_and_survey", scan_whole)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("scan/fetch_all/allocating", fetch_every_file, false)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("scan/fetch_all/reusing", fetch_every_file, true)->Unit(benchmark::kMillisecond);
}

}  // namespace fenwhistle_bench
