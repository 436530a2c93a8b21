// Opening directories of 10 000, 100 000 and 1 000 000 entries, against the floor (node bytes read
// through a mapping, entries inserted into a reserved map) and the literal pattern (two positional
// reads per block, map grown). The pieces of the floor are measured too, to explain the gaps.
// The result is destroyed outside the timed region in every variant.

#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"
#include "speed/registry.hpp"
#include "support/paired.hpp"
#include "support/reference.hpp"
#include "support/workspace.hpp"

namespace fenwhistle_bench {
namespace {

using fenwhistle_dat::DatDatabase;

constexpr std::uint32_t kEntryCounts[] = {10'000, 100'000, 1'000'000};

void finish(benchmark::State& state, std::uint32_t entries) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * entries);
  state.counters["entries"] = entries;
}

void open_library(benchmark::State& state, std::uint32_t entries) {
  const auto& path = directory_archive(entries);
  {
    // Same map contents as the literal walk, checked once outside the timed loop.
    auto dat = DatDatabase::open(path);
    auto literal = literal_open_directory(path);
    if (!dat) return state.SkipWithError(fenwhistle_dat::debug_string(dat.error()).c_str());
    if (!literal || dat->files() != *literal || dat->files().size() != entries) {
      return state.SkipWithError("directory differs from the literal walk");
    }
  }
  std::optional<DatDatabase> held;
  for (auto _ : state) {
    held.emplace(*DatDatabase::open(path));
    benchmark::DoNotOptimize(held->files().size());
    state.PauseTiming();
    held.reset();
    state.ResumeTiming();
  }
  finish(state, entries);
}

void open_floor(benchmark::State& state, std::uint32_t entries) {
  const auto& path = directory_archive(entries);
  std::optional<FileMap> held;
  for (auto _ : state) {
    held = floor_open_directory(path, entries);
    benchmark::DoNotOptimize(held->size());
    state.PauseTiming();
    held.reset();
    state.ResumeTiming();
  }
  finish(state, entries);
}

void open_literal(benchmark::State& state, std::uint32_t entries) {
  const auto& path = directory_archive(entries);
  std::optional<FileMap> held;
  for (auto _ : state) {
    held = literal_open_directory(path);
    benchmark::DoNotOptimize(held->size());
    state.PauseTiming();
    held.reset();
    state.ResumeTiming();
  }
  finish(state, entries);
}

// The floor's first half: node bytes gathered out of a mapping, entries decoded, nothing stored.
void floor_mapped_nodes(benchmark::State& state, std::uint32_t entries) {
  const auto& path = directory_archive(entries);
  for (auto _ : state) {
    const MappedFile mapped(path);
    std::uint64_t checksum = 0;
    walk_mapped_directory(mapped.bytes(), [&checksum](const DatFileEntry& e) { checksum += e.id ^ e.offset; });
    benchmark::DoNotOptimize(checksum);
  }
  finish(state, entries);
}

// The floor's second half (reserve = true), and the cost of growing the map instead.
void map_insert(benchmark::State& state, std::uint32_t entries, bool reserve) {
  const auto collected = collect_entries(directory_archive(entries));
  std::optional<FileMap> held;
  for (auto _ : state) {
    held.emplace();
    if (reserve) held->reserve(collected.size());
    for (const auto& e : collected) held->insert_or_assign(e.id, e);
    benchmark::DoNotOptimize(held->size());
    state.PauseTiming();
    held.reset();
    state.ResumeTiming();
  }
  finish(state, entries);
}

// The sides of the open targets, each destroying its result outside the timed region.
PairSide library_side(const std::string& path, std::optional<DatDatabase>& held, std::uint32_t entries) {
  return PairSide([&path, &held] {
            held.emplace(*DatDatabase::open(path));
            benchmark::DoNotOptimize(held->files().size());
          },
          [&held] { held.reset(); }, static_cast<double>(entries));
}

// Opening against the floor, paired.
void open_against_floor(benchmark::State& state, std::uint32_t entries) {
  const auto& path = directory_archive(entries);
  if (auto dat = DatDatabase::open(path); !dat || dat->files().size() != entries) {
    return state.SkipWithError("cannot open the directory archive");
  }
  std::optional<DatDatabase> library;
  std::optional<FileMap> floor;
  run_paired(state, library_side(path, library, entries),
             PairSide([&] {
                floor = floor_open_directory(path, entries);
                benchmark::DoNotOptimize(floor->size());
              },
              [&floor] { floor.reset(); }, static_cast<double>(entries)));
  finish(state, entries);
}

// Time per entry of the largest directory against the smallest, paired: how opening scales.
void open_per_entry_scaling(benchmark::State& state) {
  const std::uint32_t large = kEntryCounts[2];
  const std::uint32_t small = kEntryCounts[0];
  const auto& large_path = directory_archive(large);
  const auto& small_path = directory_archive(small);
  std::optional<DatDatabase> large_held;
  std::optional<DatDatabase> small_held;
  run_paired(state, library_side(large_path, large_held, large), library_side(small_path, small_held, small));
}

}  // namespace

void register_open_benchmarks() {
  for (const std::uint32_t n : kEntryCounts) {
    const std::string size = std::to_string(n);
    const auto unit = n >= 100'000 ? benchmark::kMillisecond : benchmark::kMicrosecond;
    benchmark::RegisterBenchmark(("open/library/" + size).c_str(), open_library, n)->Unit(unit);
    benchmark::RegisterBenchmark(("open/floor/" + size).c_str(), open_floor, n)->Unit(unit);
    benchmark::RegisterBenchmark(("open/literal/" + size).c_str(), open_literal, n)->Unit(unit);
    benchmark::RegisterBenchmark(("open/floor_mapped_nodes/" + size).c_str(), floor_mapped_nodes, n)
        ->Unit(unit);
    benchmark::RegisterBenchmark(("open/map_reserved/" + size).c_str(), map_insert, n, true)->Unit(unit);
    benchmark::RegisterBenchmark(("open/map_grown/" + size).c_str(), map_insert, n, false)->Unit(unit);
    register_pair("open/" + size, [n](benchmark::State& state) { open_against_floor(state, n); });
  }
  register_pair("open_per_entry/1000000_vs_10000", open_per_entry_scaling);
}

}  // namespace fenwhistle_bench
