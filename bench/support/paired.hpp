#pragma once

// A target compares a library figure with a baseline measured beside it. Taken as two benchmarks,
// the two figures come from different moments of a shared machine and from different states of the
// allocator (whether the pages of a freed 48 MiB map went back to the kernel, and so must be faulted
// in again at 11 µs a page), and a ratio moved by a third from run to run with neither side changed.
// A paired benchmark times both sides in every iteration, one right after the other, swapping which
// goes first, each on the thread's CPU clock, and reports the median of the per-pair ratios: what
// the machine or the allocator does during one pair touches both sides alike, and the median drops
// the pairs a burst of other work fell on.

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <utility>

namespace fenwhistle_bench {

/// One side of a pair: `run` is timed; `after` (may be empty) is not, and undoes what `run` left
/// behind (destroying a result outside the timed region, as the single benchmarks do).
struct PairSide {
  PairSide() = default;
  explicit PairSide(std::function<void()> run_, std::function<void()> after_ = {}, double units_ = 1)
      : run(std::move(run_)), after(std::move(after_)), units(units_) {}

  std::function<void()> run;
  std::function<void()> after;
  /// What one run processes (entries, bytes); the ratio is taken per unit, so sides of different
  /// sizes can be compared (1 for plain time against time).
  double units = 1;
};

/// Runs the pair until the state stops, then sets the counters `library_ns`, `baseline_ns` (median
/// CPU time of one run of each side), `ratio` (median of library/baseline per pair, per unit) and
/// `pairs` (how many pairs were taken).
void run_paired(benchmark::State& state, const PairSide& library, const PairSide& baseline);

/// Registers a paired benchmark `pair/<name>` with enough time for a stable median.
benchmark::internal::Benchmark* register_pair(const std::string& name,
                                              std::function<void(benchmark::State&)> body);

}  // namespace fenwhistle_bench
