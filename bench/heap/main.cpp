// Peak heap of opening directories of 10 000 to 1 000 000 entries, against the bare map holding the
// same entries (reserved for them, and grown for comparison). Heap figures are reported as the
// counter peak_bytes; each measurement runs once, as it does not vary between runs.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"
#include "heap/heap_counter.hpp"
#include "support/reference.hpp"
#include "support/workspace.hpp"

namespace fenwhistle_bench {
namespace {

using fenwhistle_dat::DatDatabase;

constexpr std::uint32_t kEntryCounts[] = {10'000, 100'000, 1'000'000};

// Runs work once per iteration and reports how far the heap rose above its starting level, plus
// the byte count work returns as still held at its end. Both values are overwritten by each
// iteration.
template <class F>
void measure_peak(benchmark::State& state, F&& work) {
  std::size_t peak = 0;
  std::size_t kept = 0;
  for (auto _ : state) {
    // Whatever was live beforehand is subtracted from the peak: with 5 MB live at the start and a
    // peak of 12 MB, 7 MB is reported.
    const std::size_t before = heap::current_bytes();
    heap::reset_peak();
    kept = work();
    peak = heap::peak_bytes() - before;
  }
  state.counters["peak_bytes"] = static_cast<double>(peak);
  state.counters["kept_bytes"] = static_cast<double>(kept);
}

void open_peak(benchmark::State& state, std::uint32_t entries) {
  // Fetched outside the measured lambda, so making the archive does not count towards the peak.
  const auto& path = directory_archive(entries);
  measure_peak(state, [&] {
    const std::size_t before = heap::current_bytes();
    auto dat = DatDatabase::open(path);
    if (!dat || dat->files().size() != entries) {
      state.SkipWithError("opening failed");
      return std::size_t{0};
    }
    // Computed while dat is still alive, so the difference is what the open database holds; its
    // destructor runs after.
    return heap::current_bytes() - before;
  });
}

void map_peak(benchmark::State& state, std::uint32_t entries, bool reserve) {
  // This list stays live throughout the measurement and is part of the baseline, so only the map's
  // own memory is reported.
  const auto collected = collect_entries(directory_archive(entries));
  measure_peak(state, [&] {
    const std::size_t before = heap::current_bytes();
    FileMap files;
    // Without this the map grows during the inserts, and the peak includes whatever that growth
    // needs.
    if (reserve) files.reserve(collected.size());
    for (const auto& e : collected) files.insert_or_assign(e.id, e);
    benchmark::DoNotOptimize(files.size());
    return heap::current_bytes() - before;
  });
}

}  // namespace
}  // namespace fenwhistle_bench

int main(int argc, char** argv) {
  using namespace fenwhistle_bench;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const std::uint32_t n : kEntryCounts) {
    const std::string size = std::to_string(n);
    benchmark::RegisterBenchmark(("heap/open/" + size).c_str(), open_peak, n)->Iterations(1);
    benchmark::RegisterBenchmark(("heap/map_reserved/" + size).c_str(), map_peak, n, true)->Iterations(1);
    benchmark::RegisterBenchmark(("heap/map_grown/" + size).c_str(), map_peak, n, false)->Iterations(1);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Comes after the run because the benchmarks ask for their archives only when they execute.
  remove_workspace();
  return 0;
}
