// diff_archives with its defaults (every file's stored bytes compared, decoded where they differ or
// are compressed) over two 100 000-file archives that differ in one file's content, beside what a
// caller pays to read every file of both: a get_file loop over each archive into one reused buffer.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/diff.hpp"
#include "fenwhistle_dat/error.hpp"
#include "speed/registry.hpp"
#include "support/workspace.hpp"

namespace fenwhistle_bench {
namespace {

using fenwhistle_dat::DatDatabase;

struct Pair {
  DatDatabase a;
  DatDatabase b;
};

// Both archives, opened once for the run: opening is measured elsewhere.
const Pair* pair() {
  static std::optional<Pair> open;
  if (open) return &*open;
  auto a = DatDatabase::open(scan_archive());
  auto b = DatDatabase::open(scan_archive_edited());
  if (!a || !b) return nullptr;
  open.emplace(Pair{std::move(*a), std::move(*b)});
  return &*open;
}

void diff_default(benchmark::State& state) {
  const Pair* p = pair();
  if (p == nullptr) return state.SkipWithError("cannot open the archives");
  std::uint64_t differences = 0;
  for (auto _ : state) {
    const fenwhistle_dat::DiffResult result = fenwhistle_dat::diff_archives(p->a, p->b);
    if (!result.damaged.empty()) return state.SkipWithError("the writer's archives should hold no damage");
    differences = result.differences.size();
    benchmark::DoNotOptimize(differences);
  }
  if (differences != 1 || state.iterations() == 0) state.SkipWithError("the archives should differ in one file");
  state.counters["files"] = static_cast<double>(p->a.files().size() + p->b.files().size());
}

// get_file of every id of each archive, in ascending id order as diff walks them.
void get_file_both(benchmark::State& state) {
  const Pair* p = pair();
  if (p == nullptr) return state.SkipWithError("cannot open the archives");
  const std::vector<std::uint32_t> ids = p->a.ids();
  fenwhistle_dat::Bytes buffer;
  for (auto _ : state) {
    std::uint64_t bytes = 0;
    for (const DatDatabase* dat : {&p->a, &p->b}) {
      for (const std::uint32_t id : ids) {
        if (!dat->get_file(id, buffer)) return state.SkipWithError("a file could not be fetched");
        bytes += buffer.size();
      }
    }
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["files"] = static_cast<double>(2 * ids.size());
}

}  // namespace

void register_diff_benchmarks() {
  benchmark::RegisterBenchmark("diff/default_100k", diff_default)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("diff/get_file_both_100k", get_file_both)->Unit(benchmark::kMillisecond);
}

}  // namespace fenwhistle_bench
