#pragma once

// Heap accounting for the peak-heap benchmark. The global operator new and delete of this
// executable are replaced (heap_counter.cpp) to keep the live heap bytes and their peak; the
// figures are the usable sizes of the blocks malloc hands out, so they include its rounding.

#include <cstddef>

namespace fenwhistle_bench::heap {

/// Bytes allocated through operator new and not yet released.
std::size_t current_bytes();
/// The largest current_bytes() since the last reset_peak().
std::size_t peak_bytes();
/// Starts a new peak from the current live bytes.
void reset_peak();

}  // namespace fenwhistle_bench::heap
