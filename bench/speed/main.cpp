// The speed suite: every figure of the library next to its baseline, measured in the same run.

#include <benchmark/benchmark.h>

#include "speed/registry.hpp"
#include "support/workspace.hpp"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  fenwhistle_bench::register_open_benchmarks();
  fenwhistle_bench::register_read_benchmarks();
  fenwhistle_bench::register_lrs_benchmarks();
  fenwhistle_bench::register_region_benchmarks();
  fenwhistle_bench::register_scan_benchmarks();
  fenwhistle_bench::register_verify_benchmarks();
  fenwhistle_bench::register_diff_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  fenwhistle_bench::remove_workspace();
  return 0;
}
