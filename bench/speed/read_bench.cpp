// get_file of uncompressed 64 KiB and 4 MiB files in 1024-byte blocks, stored contiguously and
// scattered, against the format's own floors: for a contiguous chain, one positional read of the
// chain's whole span and one copy of its payloads (every block starts with a 4-byte link, so the
// payloads never lie together); for any chain, one positional read per block. Sequential read() of
// the same byte count and the literal two-read chain are shown beside them.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fenwhistle_dat/archive_file.hpp"
#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"
#include "speed/registry.hpp"
#include "support/paired.hpp"
#include "support/reference.hpp"
#include "support/workspace.hpp"

namespace fenwhistle_bench {
namespace {

using fenwhistle_dat::BlockPlacement;
using fenwhistle_dat::DatDatabase;

struct Stored {
  std::uint32_t id;
  std::uint32_t size;
};
constexpr Stored kFiles[] = {{kSmallFileId, kSmallFileSize}, {kLargeFileId, kLargeFileSize}};

const char* placement_name(BlockPlacement placement) {
  return placement == BlockPlacement::Contiguous ? "contiguous" : "scattered";
}

// One open database per placement for the whole run.
const DatDatabase* database(BlockPlacement placement) {
  static std::map<BlockPlacement, DatDatabase> open;
  if (auto it = open.find(placement); it != open.end()) return &it->second;
  auto dat = DatDatabase::open(file_archive(placement));
  if (!dat) return nullptr;
  return &open.emplace(placement, std::move(*dat)).first->second;
}

// The baselines read the same archive through a descriptor of their own, opened once per placement;
// -1 when it cannot be opened.
int archive_fd(BlockPlacement placement) {
  static std::map<BlockPlacement, fenwhistle_dat::File> open;
  if (auto it = open.find(placement); it != open.end()) return it->second.fd();
  auto file = fenwhistle_dat::File::open_read_only(file_archive(placement));
  if (!file) return -1;
  return open.emplace(placement, std::move(*file)).first->second.fd();
}

void get_file_library(benchmark::State& state, BlockPlacement placement, Stored file) {
  const DatDatabase* dat = database(placement);
  if (dat == nullptr) return state.SkipWithError("cannot open the archive");
  const auto& entry = dat->files().at(file.id);
  auto first = dat->get_file(file.id);
  const int fd = archive_fd(placement);
  if (fd < 0) return state.SkipWithError("cannot open the archive");
  auto literal = literal_read_chain(fd, dat->header().block_size, entry.offset, entry.size);
  if (!first) return state.SkipWithError(fenwhistle_dat::debug_string(first.error()).c_str());
  if (!literal || *first != *literal || first->size() != file.size) {
    return state.SkipWithError("bytes differ from the literal chain read");
  }
  for (auto _ : state) {
    auto bytes = dat->get_file(file.id);
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * file.size);
}

void get_file_literal(benchmark::State& state, BlockPlacement placement, Stored file) {
  const DatDatabase* dat = database(placement);
  if (dat == nullptr) return state.SkipWithError("cannot open the archive");
  const auto& entry = dat->files().at(file.id);
  const int fd = archive_fd(placement);
  if (fd < 0) return state.SkipWithError("cannot open the archive");
  for (auto _ : state) {
    auto bytes = literal_read_chain(fd, dat->header().block_size, entry.offset, entry.size);
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * file.size);
}

// What the hardware allows: read() of the same byte count from the start of the archive into a
// buffer that stays allocated.
void sequential_read(benchmark::State& state, Stored file) {
  const int fd = ::open(file_archive(BlockPlacement::Contiguous).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return state.SkipWithError("cannot open the archive");
  Bytes buffer(file.size, std::byte{0});
  for (auto _ : state) {
    ::lseek(fd, 0, SEEK_SET);
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    benchmark::DoNotOptimize(buffer.data());
    benchmark::ClobberMemory();
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * file.size);
}

// What an API that returns a new buffer can do at best: read() of the same byte count into a
// buffer allocated for the call (as get_file allocates its result).
void sequential_read_fresh(benchmark::State& state, Stored file) {
  const int fd = ::open(file_archive(BlockPlacement::Contiguous).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return state.SkipWithError("cannot open the archive");
  for (auto _ : state) {
    Bytes buffer(file.size);
    ::lseek(fd, 0, SEEK_SET);
    std::size_t done = 0;
    while (done < buffer.size()) {
      const ssize_t got = ::read(fd, buffer.data() + done, buffer.size() - done);
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  ::close(fd);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * file.size);
}

/// Where a chain's payload bytes lie, block by block: (file position, byte count).
std::vector<std::pair<std::uint64_t, std::uint32_t>> chain_payloads(int fd, std::uint32_t block_size,
                                                                    std::uint32_t offset, std::uint32_t size) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> blocks;
  std::uint64_t current = offset;
  std::uint32_t remaining = size;
  while (remaining > 0) {
    std::array<std::byte, 4> link{};
    if (::pread64(fd, link.data(), link.size(), static_cast<off64_t>(current)) != 4) return {};
    const std::uint32_t next = detail::load_u32(link.data());
    const std::uint32_t chunk = next == 0 ? remaining : std::min(remaining, block_size - 4);
    blocks.emplace_back(current + 4, chunk);
    remaining -= chunk;
    current = next;
  }
  return blocks;
}

// What the format allows for a chain stored in one run of blocks: one positional read of the run,
// from the first block's link to the last payload byte, into a buffer that stays allocated, then
// one copy of each block's payload into a buffer allocated for the call (as get_file allocates its
// result). The links cannot be skipped by the read, so the copy is the least any reader pays.
class SpanCopy {
 public:
  /// Empty when the archive cannot be read or the file's chain is not one run of blocks.
  static std::optional<SpanCopy> prepare(Stored file) {
    const DatDatabase* dat = database(BlockPlacement::Contiguous);
    const int fd = archive_fd(BlockPlacement::Contiguous);
    if (dat == nullptr || fd < 0) return std::nullopt;
    const auto& entry = dat->files().at(file.id);
    const std::uint32_t block_size = dat->header().block_size;
    auto blocks = chain_payloads(fd, block_size, entry.offset, entry.size);
    if (blocks.empty()) return std::nullopt;
    for (std::size_t i = 1; i < blocks.size(); ++i) {
      if (blocks[i].first != blocks[i - 1].first + block_size) return std::nullopt;
    }
    return SpanCopy(fd, file.size, std::move(blocks));
  }

  std::optional<Bytes> operator()() {
    std::size_t done = 0;
    while (done < window_.size()) {
      const ssize_t got = ::pread64(fd_, window_.data() + done, window_.size() - done, static_cast<off64_t>(start_ + done));
      if (got <= 0) return std::nullopt;
      done += static_cast<std::size_t>(got);
    }
    Bytes out(size_);
    std::size_t at = 0;
    for (const auto& [position, count] : blocks_) {
      std::memcpy(out.data() + at, window_.data() + (position - start_), count);
      at += count;
    }
    return out;
  }

 private:
  SpanCopy(int fd, std::uint32_t size, std::vector<std::pair<std::uint64_t, std::uint32_t>> blocks)
      : fd_(fd), size_(size), blocks_(std::move(blocks)), start_(blocks_.front().first - 4),
        window_(static_cast<std::size_t>(blocks_.back().first + blocks_.back().second - start_), std::byte{0}) {}

  int fd_;
  std::uint32_t size_;
  std::vector<std::pair<std::uint64_t, std::uint32_t>> blocks_;
  std::uint64_t start_;
  Bytes window_;
};

void span_read_and_copy(benchmark::State& state, Stored file) {
  auto floor = SpanCopy::prepare(file);
  if (!floor) return state.SkipWithError("cannot follow the chain as one run of blocks");
  const DatDatabase* dat = database(BlockPlacement::Contiguous);
  auto expected = dat->get_file(file.id);
  if (auto check = (*floor)(); !check || !expected || *check != *expected) {
    return state.SkipWithError("bytes differ from get_file");
  }
  for (auto _ : state) {
    auto bytes = (*floor)();
    benchmark::DoNotOptimize(bytes->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * file.size);
}

// What any reader of a chain whose blocks are known in advance must pay: one positional read per
// block, at the same positions as get_file's, straight into a buffer allocated for the call.
Bytes read_each_block(int fd, const std::vector<std::pair<std::uint64_t, std::uint32_t>>& blocks,
                      std::uint32_t size) {
  Bytes buffer(size);
  std::size_t at = 0;
  for (const auto& [position, count] : blocks) {
    std::size_t done = 0;
    while (done < count) {
      const ssize_t got = ::pread64(fd, buffer.data() + at + done, count - done, static_cast<off64_t>(position + done));
      if (got <= 0) return Bytes(size, std::byte{0});  // a short read gives bytes the check rejects
      done += static_cast<std::size_t>(got);
    }
    at += count;
  }
  return buffer;
}

void positional_read_per_block(benchmark::State& state, BlockPlacement placement, Stored file) {
  const DatDatabase* dat = database(placement);
  if (dat == nullptr) return state.SkipWithError("cannot open the archive");
  const auto& entry = dat->files().at(file.id);
  const int fd = archive_fd(placement);
  if (fd < 0) return state.SkipWithError("cannot open the archive");
  const auto blocks = chain_payloads(fd, dat->header().block_size, entry.offset, entry.size);
  auto expected = dat->get_file(file.id);
  if (blocks.empty() || !expected || read_each_block(fd, blocks, file.size) != *expected) {
    return state.SkipWithError("bytes differ from get_file");
  }
  for (auto _ : state) {
    auto bytes = read_each_block(fd, blocks, file.size);
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * file.size);
  state.counters["reads"] = static_cast<double>(blocks.size());
}

// get_file against its floor, paired: one read of the span and one copy for a contiguous chain, one
// positional read per block for a scattered one.
void get_file_against_floor(benchmark::State& state, BlockPlacement placement, Stored file) {
  const DatDatabase* dat = database(placement);
  const int fd = archive_fd(placement);
  if (dat == nullptr || fd < 0) return state.SkipWithError("cannot open the archive");
  const auto& entry = dat->files().at(file.id);
  const auto blocks = chain_payloads(fd, dat->header().block_size, entry.offset, entry.size);
  auto span = SpanCopy::prepare(file);
  auto expected = dat->get_file(file.id);
  if (!expected || blocks.empty() || (placement == BlockPlacement::Contiguous && !span)) {
    return state.SkipWithError("cannot follow the chain");
  }
  const PairSide library([&] {
    auto bytes = dat->get_file(file.id);
    benchmark::DoNotOptimize(bytes->data());
  });
  const PairSide floor([&] {
    if (placement == BlockPlacement::Contiguous) {
      auto bytes = (*span)();
      benchmark::DoNotOptimize(bytes->data());
    } else {
      auto bytes = read_each_block(fd, blocks, file.size);
      benchmark::DoNotOptimize(bytes.data());
    }
  });
  run_paired(state, library, floor);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * file.size);
}

}  // namespace

void register_read_benchmarks() {
  for (const Stored file : kFiles) {
    const std::string size = std::to_string(file.size);
    for (const BlockPlacement placement : {BlockPlacement::Contiguous, BlockPlacement::Scattered}) {
      const std::string where = placement_name(placement);
      benchmark::RegisterBenchmark(("get_file/library/" + where + "/" + size).c_str(), get_file_library, placement, file)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("get_file/literal/" + where + "/" + size).c_str(), get_file_literal, placement, file)
          ->Unit(benchmark::kMicrosecond);
      benchmark::RegisterBenchmark(("get_file/pread_blocks/" + where + "/" + size).c_str(), positional_read_per_block,
                                   placement, file)
          ->Unit(benchmark::kMicrosecond);
    }
    if (file.size == kLargeFileSize) {
      for (const BlockPlacement placement : {BlockPlacement::Contiguous, BlockPlacement::Scattered}) {
        register_pair(std::string("get_file/") + placement_name(placement) + "/" + size,
                      [placement, file](benchmark::State& state) { get_file_against_floor(state, placement, file); });
      }
    }
    benchmark::RegisterBenchmark(("get_file/floor/span_copy/" + size).c_str(), span_read_and_copy, file)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("get_file/read/" + size).c_str(), sequential_read, file)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark(("get_file/read_fresh/" + size).c_str(), sequential_read_fresh, file)
        ->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace fenwhistle_bench
