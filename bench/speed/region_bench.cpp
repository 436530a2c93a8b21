// Region::unpack of a large synthetic Region, against a loop that reads the same number of
// little-endian words from the same buffer with the same field reader.

#include <benchmark/benchmark.h>

#include <optional>

#include "fenwhistle_dat/file_type/region.hpp"
#include "fenwhistle_dat/writer/sample.hpp"
#include "speed/registry.hpp"

namespace fenwhistle_bench {
namespace {

using fenwhistle_dat::Region;

struct RegionInput {
  Region region;
  fenwhistle_dat::Bytes bytes;
};

// Built on the first call and shared by both benchmarks, so they work from the same bytes and
// generation stays outside both timed loops.
const RegionInput& large_region() {
  static const RegionInput in = [] {
    fenwhistle_dat::SampleRegionOptions options;
    options.terrain_desc_count = 20000;
    options.scale = 8;
    RegionInput r{fenwhistle_dat::make_sample_region(0x51, options), {}};
    r.bytes = fenwhistle_dat::pack_region(r.region);
    return r;
  }();
  return in;
}

void region_unpack(benchmark::State& state) {
  const RegionInput& in = large_region();
  {
    fenwhistle_dat::Cursor cursor(in.bytes);
    auto decoded = Region::unpack(cursor);
    // Equality alone is not enough: the cursor must also end at the last byte, so a decoder that
    // leaves trailing bytes unread is rejected too.
    if (!decoded || *decoded != in.region || cursor.position() != in.bytes.size()) {
      return state.SkipWithError("the Region does not decode back to itself");
    }
  }
  std::optional<Region> held;
  for (auto _ : state) {
    fenwhistle_dat::Cursor cursor(in.bytes);
    // Dereferenced without a check because the round trip above has already decoded these same
    // bytes.
    held.emplace(*Region::unpack(cursor));
    benchmark::DoNotOptimize(held->terrain_info.land_surfaces.tex_merge.terrain_desc.data());
    // Freeing the decoded Region would otherwise count as unpacking. Leaving held empty also means
    // the next emplace has nothing to destroy while the clock runs.
    state.PauseTiming();
    held.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * in.bytes.size()));
  state.counters["record_bytes"] = static_cast<double>(in.bytes.size());
}

void read_words(benchmark::State& state) {
  const RegionInput& in = large_region();
  // Whole words only: a buffer of 10 bytes would give 2 words, and the byte count reported below
  // would be 8 per iteration, not 10.
  const std::size_t words = in.bytes.size() / 4;
  for (auto _ : state) {
    fenwhistle_dat::Cursor cursor(in.bytes);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < words; ++i) {
      auto word = fenwhistle_dat::read_u32_le(cursor);
      if (!word) break;
      sum += *word;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * words * 4));
}

}  // namespace

void register_region_benchmarks() {
  benchmark::RegisterBenchmark("region/unpack", region_unpack)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("region/words", read_words)->Unit(benchmark::kMicrosecond);
}

}  // namespace fenwhistle_bench
