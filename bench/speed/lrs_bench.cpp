// decompress_lrs on 16 MiB outputs of four kinds of data compressed by compress_lrs, against the
// literal byte-at-a-time decoder (whose output must be identical), memcpy of the output, and LZ4
// and zlib decompressing the same content into a buffer that stays allocated.

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <string>

#include "fenwhistle_dat/utils.hpp"
#include "fenwhistle_dat/archive_writer.hpp"
#include "lrs_reference.hpp"
#include "speed/registry.hpp"
#include "support/content.hpp"
#include "support/reference.hpp"

namespace fenwhistle_bench {
namespace {

constexpr std::size_t kOutputSize = 16 * 1024 * 1024;

struct LrsInput {
  Bytes original;
  Bytes stored;  // compress_lrs output: size prefix and token stream
  Bytes lz4;
  Bytes zlib;
  bool identical = false;  // library, literal decoder and original agree byte for byte
};

const LrsInput& input(Content kind) {
  static std::map<Content, LrsInput> inputs;
  if (auto it = inputs.find(kind); it != inputs.end()) return it->second;
  LrsInput in;
  in.original = make_content(kind, kOutputSize);
  in.stored = fenwhistle_dat::compress_lrs(in.original);
  in.identical = fenwhistle_dat::decompress_lrs(in.stored) == in.original &&
                 fenwhistle_dat::reference::decompress_lrs(in.stored) == in.original;

  in.lz4.resize(static_cast<std::size_t>(LZ4_compressBound(static_cast<int>(kOutputSize))));
  const int lz4_size = LZ4_compress_default(reinterpret_cast<const char*>(in.original.data()),
                                            reinterpret_cast<char*>(in.lz4.data()), static_cast<int>(kOutputSize),
                                            static_cast<int>(in.lz4.size()));
  in.lz4.resize(static_cast<std::size_t>(lz4_size > 0 ? lz4_size : 0));

  uLongf zlib_size = compressBound(kOutputSize);
  in.zlib.resize(zlib_size);
  if (compress2(reinterpret_cast<Bytef*>(in.zlib.data()), &zlib_size,
                reinterpret_cast<const Bytef*>(in.original.data()), kOutputSize, Z_DEFAULT_COMPRESSION) != Z_OK) {
    zlib_size = 0;
  }
  in.zlib.resize(zlib_size);
  return inputs.emplace(kind, std::move(in)).first->second;
}

void finish(benchmark::State& state, std::size_t stored_size) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kOutputSize));
  state.counters["stored_bytes"] = static_cast<double>(stored_size);
}

void lrs_library(benchmark::State& state, Content kind) {
  const LrsInput& in = input(kind);
  if (!in.identical) return state.SkipWithError("output differs from the original or the literal decoder");
  for (auto _ : state) {
    auto out = fenwhistle_dat::decompress_lrs(in.stored);
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, in.stored.size());
  state.counters["identical"] = 1;
}

void lrs_literal(benchmark::State& state, Content kind) {
  const LrsInput& in = input(kind);
  for (auto _ : state) {
    auto out = fenwhistle_dat::reference::decompress_lrs(in.stored);
    benchmark::DoNotOptimize(out.data());
  }
  finish(state, in.stored.size());
}

void lz4_decompress(benchmark::State& state, Content kind) {
  const LrsInput& in = input(kind);
  Bytes out(kOutputSize);
  for (auto _ : state) {
    const int n = LZ4_decompress_safe(reinterpret_cast<const char*>(in.lz4.data()), reinterpret_cast<char*>(out.data()),
                                      static_cast<int>(in.lz4.size()), static_cast<int>(out.size()));
    if (n != static_cast<int>(kOutputSize)) return state.SkipWithError("LZ4 decompression failed");
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  finish(state, in.lz4.size());
}

void zlib_decompress(benchmark::State& state, Content kind) {
  const LrsInput& in = input(kind);
  Bytes out(kOutputSize);
  for (auto _ : state) {
    uLongf n = out.size();
    if (uncompress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(in.zlib.data()),
                   in.zlib.size()) != Z_OK) {
      return state.SkipWithError("zlib decompression failed");
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  finish(state, in.zlib.size());
}

void copy_output(benchmark::State& state) {
  const Bytes& source = input(Content::Text).original;
  Bytes out(kOutputSize);
  for (auto _ : state) {
    std::memcpy(out.data(), source.data(), kOutputSize);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  finish(state, kOutputSize);
}

}  // namespace

void register_lrs_benchmarks() {
  for (const Content kind : kAllContents) {
    const std::string name(content_name(kind));
    benchmark::RegisterBenchmark(("lrs/library/" + name).c_str(), lrs_library, kind)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("lrs/literal/" + name).c_str(), lrs_literal, kind)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("lrs/lz4/" + name).c_str(), lz4_decompress, kind)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("lrs/zlib/" + name).c_str(), zlib_decompress, kind)->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("lrs/memcpy", copy_output)->Unit(benchmark::kMillisecond);
}

}  // namespace fenwhistle_bench
