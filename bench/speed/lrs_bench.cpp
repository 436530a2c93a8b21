// decompress_lrs on 16 MiB outputs of four kinds of data compressed by compress_lrs, against two
// floors of the token stream itself (walking its tokens, the one text and records are judged by;
// one 16-byte move per token), the literal byte-at-a-time decoder (whose output must be
// identical), memcpy of the output, and LZ4 and zlib decompressing the same content into a buffer
// that stays allocated (for information: their formats differ from this one).

#include <benchmark/benchmark.h>
#include <lz4.h>
#include <zlib.h>

#include <cstring>
#include <map>
#include <string>

#include "fenwhistle_dat/utils.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "lrs_reference.hpp"
#include "speed/registry.hpp"
#include "support/paired.hpp"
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

/// The stream's tokens in order: for each, its output length and its distance (0 for a literal).
struct TokenList {
  std::vector<std::uint8_t> lengths;
  std::vector<std::uint16_t> distances;
};

/// Calls on_token(length, distance) for each token of stream[i..n), distance 0 for a literal; a
/// back-reference cut off by the end counts as a literal, as the decoders stop there.
template <class OnToken>
void for_each_token(const std::byte* stream, std::size_t n, std::size_t i, OnToken on_token) {
  while (i < n) {
    const auto group = std::to_integer<unsigned>(stream[i++]);
    for (unsigned bit = 0x80; bit != 0 && i < n; bit >>= 1) {
      if ((group & bit) != 0 && i + 1 < n) {
        const auto b1 = std::to_integer<unsigned>(stream[i]);
        const auto b2 = std::to_integer<unsigned>(stream[i + 1]);
        i += 2;
        on_token((b2 & 0x0F) + 2, b1 | ((b2 & 0xF0) << 4));
      } else {
        i += 1;
        on_token(1U, 0U);
      }
    }
  }
}

TokenList token_list(const Bytes& stored) {
  TokenList list;
  for_each_token(stored.data() + 4, stored.size() - 4, 0, [&list](unsigned length, unsigned distance) {
    list.lengths.push_back(static_cast<std::uint8_t>(length));
    list.distances.push_back(static_cast<std::uint16_t>(distance));
  });
  return list;
}

/// A floor under any decoder of the stream: reading its control bits and token lengths and adding
/// up the output length, with nothing written.
std::size_t walk_tokens(const Bytes& stored) {
  const std::byte* stream = stored.data() + 4;
  const std::size_t n = stored.size() - 4;
  std::size_t i = 0;
  std::size_t produced = 0;
  // Whole groups while one fits in what is left (at most 17 bytes), then the rest with checks.
  while (i + 17 <= n) {
    const auto group = std::to_integer<unsigned>(stream[i++]);
#pragma GCC unroll 8
    for (unsigned bit = 0x80; bit != 0; bit >>= 1) {
      if ((group & bit) != 0) {
        produced += (std::to_integer<std::size_t>(stream[i + 1]) & 0x0F) + 2;
        i += 2;
      } else {
        produced += 1;
        i += 1;
      }
    }
  }
  for_each_token(stream, n, i, [&produced](unsigned length, unsigned /*distance*/) { produced += length; });
  return produced;
}

void token_walk(benchmark::State& state, Content kind) {
  const LrsInput& in = input(kind);
  for (auto _ : state) {
    const std::size_t produced = walk_tokens(in.stored);
    if (produced < kOutputSize) return state.SkipWithError("the token walk came short of the output size");
    benchmark::DoNotOptimize(produced);
  }
  finish(state, in.stored.size());
}

/// A floor under any decoder that makes one 16-byte move per token: the stream's own output
/// positions and distances, taken from a list made beforehand, with no parsing and no branch on the
/// kind of token (a literal moves 16 bytes from 2 KiB back). The first 4 KiB are left out, so every
/// source lies in the output.
void token_moves(benchmark::State& state, Content kind) {
  const LrsInput& in = input(kind);
  const TokenList list = token_list(in.stored);
  Bytes out(kOutputSize + 64, std::byte{0});
  std::size_t first = 0;
  std::size_t start = 0;
  while (first < list.lengths.size() && start < 4096) start += list.lengths[first++];
  for (auto _ : state) {
    std::byte* op = out.data() + start;
    for (std::size_t k = first; k < list.lengths.size(); ++k) {
      const std::size_t distance = list.distances[k] != 0 ? list.distances[k] : 2048;
      std::memcpy(op, op - distance, 16);
      op += list.lengths[k];
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  finish(state, in.stored.size());
  state.counters["tokens"] = static_cast<double>(list.lengths.size());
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

// The decoder against the baseline its kind is judged by, paired: the token walk for text and
// records, LZ4 on runs, the byte-by-byte decoder on random data.
void lrs_against_baseline(benchmark::State& state, Content kind) {
  const LrsInput& in = input(kind);
  if (!in.identical) return state.SkipWithError("output differs from the original or the literal decoder");
  if (walk_tokens(in.stored) < kOutputSize) return state.SkipWithError("the token walk came short of the output size");
  const PairSide library([&in] {
    auto out = fenwhistle_dat::decompress_lrs(in.stored);
    benchmark::DoNotOptimize(out.data());
  });
  Bytes lz4_out(kOutputSize);
  PairSide baseline;
  switch (kind) {
    case Content::LongRuns:
      baseline.run = [&in, &lz4_out] {
        LZ4_decompress_safe(reinterpret_cast<const char*>(in.lz4.data()), reinterpret_cast<char*>(lz4_out.data()),
                            static_cast<int>(in.lz4.size()), static_cast<int>(lz4_out.size()));
        benchmark::DoNotOptimize(lz4_out.data());
        benchmark::ClobberMemory();
      };
      break;
    case Content::Random:
      baseline.run = [&in] {
        auto out = fenwhistle_dat::reference::decompress_lrs(in.stored);
        benchmark::DoNotOptimize(out.data());
      };
      break;
    default:
      baseline.run = [&in] { benchmark::DoNotOptimize(walk_tokens(in.stored)); };
  }
  run_paired(state, library, baseline);
  finish(state, in.stored.size());
}

}  // namespace

void register_lrs_benchmarks() {
  for (const Content kind : kAllContents) {
    const std::string name(content_name(kind));
    benchmark::RegisterBenchmark(("lrs/library/" + name).c_str(), lrs_library, kind)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("lrs/literal/" + name).c_str(), lrs_literal, kind)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("lrs/lz4/" + name).c_str(), lz4_decompress, kind)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("lrs/zlib/" + name).c_str(), zlib_decompress, kind)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("lrs/floor/tokens/" + name).c_str(), token_walk, kind)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("lrs/floor/moves/" + name).c_str(), token_moves, kind)->Unit(benchmark::kMillisecond);
    register_pair("lrs/" + name, [kind](benchmark::State& state) { lrs_against_baseline(state, kind); });
  }
  benchmark::RegisterBenchmark("lrs/memcpy", copy_output)->Unit(benchmark::kMillisecond);
}

}  // namespace fenwhistle_bench
