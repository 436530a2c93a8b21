/*
 * Reads an archive's directory in two ways that can be timed against the library. The literal path
 * opens the file, reads the header and recurses through the nodes, fetching each one with
 * positional reads. The floor path maps the whole file and hands the bytes to
 * walk_mapped_directory, whose callback fills a map or a vector. Both maps are keyed by file id,
 * and a failed walk returns no map rather than a partial one.
 */
#include "support/reference.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "fenwhistle_dat/format.hpp"

namespace fenwhistle_bench {
namespace fmt = fenwhistle_dat::format;
namespace {

// Loops because one pread64 call may return fewer bytes than asked. An interrupted call is
// retried; end of file before `size` bytes counts as failure.
bool pread_exact(int fd, std::byte* out, std::size_t size, std::uint64_t offset) {
  while (size != 0) {
    const ssize_t got = ::pread64(fd, out, size, static_cast<off64_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return true;
}

using detail::load_u32;
using detail::kMaxDepth;

bool literal_read_node(int fd, std::uint32_t block_size, std::uint32_t offset, FileMap& files, int depth) {
  if (offset == 0) return true;
  // The root is depth 0. The limit also ends the recursion when damaged branches lead back to a
  // node already visited.
  if (depth > kMaxDepth) return false;
  auto node = literal_read_chain(fd, block_size, offset, fmt::kNodeSize);
  if (!node) return false;
  fenwhistle_dat::Cursor cursor(*node);
  std::array<std::uint32_t, fmt::kBranchSlots> branches;
  for (auto& branch : branches) branch = *fenwhistle_dat::read_u32_le(cursor);
  const std::uint32_t entry_count = *fenwhistle_dat::read_u32_le(cursor);
  for (std::uint32_t i = 0; i < entry_count; ++i) {
    auto entry = fenwhistle_dat::read_dat_file_entry(cursor);
    if (!entry) return false;
    files[entry->id] = *entry;
  }
  // A zero first branch marks a leaf, so the remaining slots are not looked at.
  if (branches[0] == 0) return true;
  // An inner node has one more child than entries: 3 entries give 4 slots. The sum is taken in 64
  // bits so that the largest count cannot wrap to 0, and it is capped at the size of `branches`.
  const std::uint64_t slots = std::min<std::uint64_t>(std::uint64_t{entry_count} + 1, fmt::kBranchSlots);
  for (std::uint64_t slot = 0; slot < slots; ++slot) {
    if (branches[slot] != 0 && !literal_read_node(fd, block_size, branches[slot], files, depth + 1)) return false;
  }
  return true;
}

}  // namespace

// Needs a block_size above kBlockLinkSize, which literal_open_directory checks: otherwise a linked
// block would not reduce `remaining`.
std::optional<Bytes> literal_read_chain(int fd, std::uint32_t block_size, std::uint32_t offset, std::uint32_t size) {
  Bytes buffer(size, std::byte{0});
  std::size_t buffer_offset = 0;
  std::uint32_t remaining = size;
  std::uint64_t current = offset;
  while (remaining > 0) {
    std::array<std::byte, fmt::kBlockLinkSize> link;
    if (!pread_exact(fd, link.data(), link.size(), current)) return std::nullopt;
    const std::uint32_t next = load_u32(link.data());
    // A zero link marks the last block, and all that remains is read from it in one go, whatever
    // the block size.
    if (next == 0) {
      if (!pread_exact(fd, buffer.data() + buffer_offset, remaining, current + fmt::kBlockLinkSize)) return std::nullopt;
      remaining = 0;
    } else {
      // With 1024-byte blocks and a 4-byte link, a 1716-byte node takes 1020 bytes from the first
      // block and leaves 696 for the next.
      const std::uint32_t to_read = std::min(remaining, block_size - fmt::kBlockLinkSize);
      if (!pread_exact(fd, buffer.data() + buffer_offset, to_read, current + fmt::kBlockLinkSize)) return std::nullopt;
      buffer_offset += to_read;
      remaining -= to_read;
      current = next;
    }
  }
  return buffer;
}

std::optional<FileMap> literal_open_directory(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<FileMap> result;
  fenwhistle_dat::FileSource source(fd, fmt::kHeaderOffset);
  if (::lseek(fd, static_cast<off_t>(fmt::kHeaderOffset), SEEK_SET) >= 0) {
    if (auto header = fenwhistle_dat::read_dat_header(source); header && header->block_size > fmt::kBlockLinkSize) {
      FileMap files;
      // `result` is set only after the whole tree was read, so damage anywhere in it gives
      // nothing.
      if (literal_read_node(fd, header->block_size, header->root_offset, files, 0)) result = std::move(files);
    }
  }
  ::close(fd);
  return result;
}

// Every failure leaves data_ null, which is what ok() tests. An empty file ends here too, since
// mmap rejects a length of 0.
MappedFile::MappedFile(const std::filesystem::path& path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) return;
  struct stat info {};
  if (::fstat(fd_, &info) != 0 || info.st_size <= 0) return;
  void* mapped = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd_, 0);
  if (mapped == MAP_FAILED) return;
  data_ = static_cast<const std::byte*>(mapped);
  size_ = static_cast<std::size_t>(info.st_size);
}

// The two checks are separate because the descriptor can be open with no mapping made.
MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<std::byte*>(data_), size_);
  if (fd_ >= 0) ::close(fd_);
}

std::optional<FileMap> floor_open_directory(const std::filesystem::path& path, std::size_t expected_entries) {
  const MappedFile mapped(path);
  if (!mapped.ok()) return std::nullopt;
  FileMap files;
  files.reserve(expected_entries);
  const bool walked =
      walk_mapped_directory(mapped.bytes(), [&files](const DatFileEntry& e) { files.insert_or_assign(e.id, e); });
  if (!walked) return std::nullopt;
  return files;
}

// Unlike the maps, the vector keeps repeated ids and the order of the walk. A file that cannot be
// mapped gives an empty vector.
std::vector<DatFileEntry> collect_entries(const std::filesystem::path& path) {
  const MappedFile mapped(path);
  std::vector<DatFileEntry> entries;
  if (!mapped.ok()) return entries;
  walk_mapped_directory(mapped.bytes(), [&entries](const DatFileEntry& e) { entries.push_back(e); });
  return entries;
}

}  // namespace fenwhistle_bench
