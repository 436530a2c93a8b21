/*
 * Times two pieces of work back to back and reduces the pairs to medians. Each pass of the state's
 * loop yields one time per side and, where the baseline took measurable time, one ratio; the
 * counters are set only after the loop ends. The clock counts the calling thread's CPU time, so
 * work handed to other threads is not in the figures.
 */
#include "support/paired.hpp"

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace fenwhistle_bench {
namespace {

std::int64_t thread_cpu_ns() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// `after` runs once the second clock reading is taken, yet before the other side starts, so its
// cost falls in neither figure.
double timed(const PairSide& side) {
  const std::int64_t start = thread_cpu_ns();
  side.run();
  const std::int64_t end = thread_cpu_ns();
  if (side.after) side.after();
  return static_cast<double>(end - start);
}

// Takes a copy because nth_element reorders it. For an even count the lower middle is the largest
// value left of `middle`: {4, 1, 3, 2} gives 3 and 2, so 2.5.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  if (values.size() % 2 == 1) return *middle;
  const double upper = *middle;
  return (upper + *std::max_element(values.begin(), middle)) / 2;
}

}  // namespace

void run_paired(benchmark::State& state, const PairSide& library, const PairSide& baseline) {
  std::vector<double> library_ns;
  std::vector<double> baseline_ns;
  std::vector<double> ratios;
  bool library_first = true;
  for (auto _ : state) {
    double lib = 0;
    double base = 0;
    if (library_first) {
      lib = timed(library);
      base = timed(baseline);
    } else {
      base = timed(baseline);
      lib = timed(library);
    }
    library_first = !library_first;
    library_ns.push_back(lib);
    baseline_ns.push_back(base);
    // A baseline of 0 ns gives no ratio, so `pairs` can be lower than the number of iterations.
    // For example, 300 ns over 100 units against 100 ns over 50 is 3 / 2 = 1.5.
    if (base > 0) ratios.push_back((lib / library.units) / (base / baseline.units));
  }
  state.counters["library_ns"] = median(library_ns);
  state.counters["baseline_ns"] = median(baseline_ns);
  state.counters["ratio"] = median(ratios);
  state.counters["pairs"] = static_cast<double>(ratios.size());
}

benchmark::internal::Benchmark* register_pair(const std::string& name,
                                              std::function<void(benchmark::State&)> body) {
  // At least a second per repetition: enough pairs for a median even when one pair takes 150 ms.
  return benchmark::RegisterBenchmark(("pair/" + name).c_str(), std::move(body))
      ->MinTime(1.0)
      ->Unit(benchmark::kMillisecond);
}

}  // namespace fenwhistle_bench
