#pragma once

// Each file of the speed suite registers its benchmarks; main() calls them in this order so that
// every measurement sits next to the baseline it is judged against.

namespace fenwhistle_bench {

void register_open_benchmarks();
void register_read_benchmarks();
void register_lrs_benchmarks();
void register_region_benchmarks();
void register_scan_benchmarks();
void register_verify_benchmarks();
void register_diff_benchmarks();

}  // namespace fenwhistle_bench
