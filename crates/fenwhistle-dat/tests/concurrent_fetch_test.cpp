// Fetches from one const DatDatabase on several threads at once. Built and run under ThreadSanitizer
// as well (the tsan preset), which reports any access that two fetches make to shared state.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <latch>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fenwhistle_dat/database.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/writer/archive_writer.hpp"
#include "support/archive_builder.hpp"
#include "support/temp_dir.hpp"

namespace fenwhistle_dat {
namespace {

using testing::TempDir;

constexpr unsigned kThreads = 6;

// Files of many sizes, stored plain and compressed: empty, inside one block, across blocks, and
// larger than the read window of a chain.
std::vector<ArchiveFile> sample_files() {
  std::vector<ArchiveFile> files;
  const std::size_t sizes[] = {0, 1, 3, 4, 5, 60, 61, 1019, 1020, 1021, 4096, 9000, 70000};
  std::uint32_t id = 0x06000001;
  for (int round = 0; round < 3; ++round) {
    for (const std::size_t size : sizes) {
      for (const bool compress : {false, true}) {
        ArchiveFile f;
        f.id = id++;
        // Runs of one byte with a changing value: compressible, and no two files alike.
        f.data.resize(size + static_cast<std::size_t>(round), std::byte{0});
        for (std::size_t i = 0; i < f.data.size(); ++i) f.data[i] = static_cast<std::byte>((i / 7 + id * 13) & 0xFF);
        f.compress = compress;
        f.properties.timestamp = id;
        files.push_back(std::move(f));
      }
    }
  }
  return files;
}

struct Layout {
  const char* name;
  ArchiveOptions options;
};

std::vector<Layout> layouts() {
  std::vector<Layout> out;
  out.push_back({"1024-byte blocks, contiguous", ArchiveOptions{}});
  ArchiveOptions small{.block_size = 64, .placement = BlockPlacement::Scattered};
  out.push_back({"64-byte blocks, scattered, 5 entries per node", small});
  out.back().options.entries_per_node = 5;
  out.push_back({"4096-byte blocks, scattered", ArchiveOptions{.block_size = 4096, .placement = BlockPlacement::Scattered}});
  out.push_back({"300-byte blocks, contiguous", ArchiveOptions{.block_size = 300}});
  return out;
}

using Fetched = std::expected<Bytes, DatError>;

// What one thread saw: the result of every fetch, by id.
struct ThreadResult {
  std::map<std::uint32_t, Fetched> files;
  std::map<std::uint32_t, Fetched> stored;
  Fetched missing = Bytes{};
};

TEST(ConcurrentFetch, EveryThreadGetsWhatASingleThreadGets) {
  const std::vector<ArchiveFile> files = sample_files();
  for (const Layout& layout : layouts()) {
    SCOPED_TRACE(layout.name);
    TempDir dir;
    const auto path = dir / "archive.dat";
    ASSERT_TRUE(write_archive(path, files, layout.options).has_value());
    auto opened = DatDatabase::open(path);
    ASSERT_TRUE(opened.has_value()) << debug_string(opened.error());
    const DatDatabase& db = *opened;
    ASSERT_EQ(db.files().size(), files.size());

    // The reference: every file and every stored chain, fetched on this thread alone.
    std::vector<std::uint32_t> ids;
    ThreadResult reference;
    for (const auto& [id, entry] : db.files()) {
      ids.push_back(id);
      reference.files.emplace(id, db.get_file(id));
      reference.stored.emplace(id, db.read_file_data(entry.offset, entry.size));
    }
    for (const ArchiveFile& f : files) {
      const Fetched& got = reference.files.at(f.id);
      ASSERT_TRUE(got.has_value()) << debug_string(got.error());
      ASSERT_EQ(*got, f.data);
    }
    std::sort(ids.begin(), ids.end());
    constexpr std::uint32_t kAbsent = 0x06FFFFFF;
    ASSERT_FALSE(db.files().contains(kAbsent));

    // Each thread goes over every id in its own order, all starting together.
    std::vector<ThreadResult> results(kThreads);
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::vector<std::uint32_t> order = ids;
        if (t % 3 == 1) std::reverse(order.begin(), order.end());
        if (t % 3 == 2) std::shuffle(order.begin(), order.end(), std::mt19937(t));
        ThreadResult& mine = results[t];
        start.arrive_and_wait();
        for (const std::uint32_t id : order) {
          mine.files.emplace(id, db.get_file(id));
          const DatFileEntry& entry = db.files().at(id);
          mine.stored.emplace(id, db.read_file_data(entry.offset, entry.size));
          if (id == order[order.size() / 2]) mine.missing = db.get_file(kAbsent);
        }
      });
    }
    for (auto& thread : threads) thread.join();

    for (unsigned t = 0; t < kThreads; ++t) {
      SCOPED_TRACE("thread " + std::to_string(t));
      const ThreadResult& got = results[t];
      ASSERT_EQ(got.files.size(), ids.size());
      for (const std::uint32_t id : ids) {
        // Compared whole, not printed: a mismatch in a 70000-byte file would bury the report.
        EXPECT_TRUE(got.files.at(id) == reference.files.at(id)) << "get_file(" << id << ")";
        EXPECT_TRUE(got.stored.at(id) == reference.stored.at(id)) << "read_file_data for " << id;
      }
      EXPECT_EQ(got.missing, Fetched(std::unexpected(DatError(dat_error::NotFound{kAbsent}))));
    }
  }
}

}  // namespace
}  // namespace fenwhistle_dat
