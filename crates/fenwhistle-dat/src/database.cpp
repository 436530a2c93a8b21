// The open archive: opening (the header, then the directory walk) and fetching files through their
// block chains.

#include "fenwhistle_dat/database.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>
#include <vector>

#include "fenwhistle_dat/archive_file.hpp"
#include "fenwhistle_dat/archive_source.hpp"
#include "fenwhistle_dat/error.hpp"
#include "fenwhistle_dat/format.hpp"
#include "fenwhistle_dat/io_error.hpp"
#include "fenwhistle_dat/lrs.hpp"
#include "fenwhistle_dat/reader.hpp"
#include "block_chain.hpp"
#include "chain_sinks.hpp"
#include "propagate.hpp"

namespace fenwhistle_dat {

using detail::BytesSink;
using detail::ChainTracer;
using detail::ChainReader;
using detail::SpanSink;

DatDatabase::DatDatabase(DatHeader header_value, File file_value, ArchiveSource source, std::uint64_t archive_length)
    : header_(header_value), file_(std::move(file_value)), source_(source), archive_length_(archive_length) {}

std::expected<DatDatabase, DatError> DatDatabase::open(const std::filesystem::path& path) {
  auto opened = File::open_read_only(path);
  if (!opened) return std::unexpected(DatError(dat_error::PathError{path, std::move(opened.error())}));
  File archive = std::move(*opened);
  if (::lseek(archive.fd(), static_cast<off_t>(format::kHeaderOffset), SEEK_SET) < 0) {
    return std::unexpected(DatError(IoError::from_os(errno)));
  }
  FileSource source(archive.fd(), format::kHeaderOffset);
  FENWHISTLE_TRY(header, read_dat_header(source));
  // Measured once: it bounds what a size or a chain read can reserve.
  FENWHISTLE_TRY(length, archive.length());
  const ArchiveSource archive_source = ArchiveSource::file(archive.fd());
  DatDatabase db(header, std::move(archive), archive_source, length);
  FENWHISTLE_TRY_VOID(db.read_directory());
  return db;
}

std::expected<DatDatabase, DatError> DatDatabase::open(std::span<const std::byte> archive) {
  // The header's bytes as a read of the file from byte 320 would find them: up to 80, fewer (or
  // none) when the archive ends first.
  const std::span<const std::byte> from_header =
      archive.size() > format::kHeaderOffset ? archive.subspan(format::kHeaderOffset) : std::span<const std::byte>();
  Cursor cursor(from_header.first(std::min<std::size_t>(from_header.size(), format::kHeaderSize)));
  FENWHISTLE_TRY(header, read_dat_header(cursor));
  DatDatabase db(header, File(), ArchiveSource::memory(archive), archive.size());
  FENWHISTLE_TRY_VOID(db.read_directory());
  return db;
}

const DatFileEntry* DatDatabase::find(std::uint32_t id) const {
  const auto it = files_.find(id);
  return it == files_.end() ? nullptr : &it->second;
}

std::vector<std::uint32_t> DatDatabase::ids() const {
  std::vector<std::uint32_t> out;
  out.reserve(files_.size());
  for (const auto& [id, entry] : files_) out.push_back(id);
  std::ranges::sort(out);
  return out;
}

std::vector<std::uint32_t> DatDatabase::ids(std::uint32_t type) const {
  std::vector<std::uint32_t> out;
  for (const auto& [id, entry] : files_) {
    if (format::file_type(id) == type) out.push_back(id);
  }
  std::ranges::sort(out);
  return out;
}

std::expected<void, DatError> DatDatabase::read_chain(std::uint32_t offset, std::uint32_t size, Bytes& out,
                                                     FetchReport* report) const {
  // No honest chain supplies more bytes than the whole archive holds: such a size ends as the short
  // read it would meet, before anything is read or reserved, so that a chain whose links loop cannot
  // grow the buffer towards 4 GiB by repeating its payloads.
  if (size > archive_length_) {
    if (report != nullptr) report->read_past_end = true;
    return std::unexpected(DatError(IoError::unexpected_eof()));
  }
  BytesSink sink(out);
  ChainTracer tracer(report, header_.block_size, archive_length_, node_ranges_);
  return ChainReader(source_, header_.block_size, archive_length_, false).read(offset, size, sink, tracer);
}

std::expected<Bytes, DatError> DatDatabase::read_file_data(std::uint32_t offset, std::uint32_t size) const {
  Bytes out;
  FENWHISTLE_TRY_VOID(read_chain(offset, size, out));
  return out;
}

std::expected<void, DatError> DatDatabase::read_file_data_into(std::uint32_t offset, std::span<std::byte> out,
                                                               FetchReport* report) const {
  if (report != nullptr) *report = FetchReport{};
  // The size rule of read_file_data, so that both fail alike.
  if (out.size() > archive_length_) {
    if (report != nullptr) report->read_past_end = true;
    return std::unexpected(DatError(IoError::unexpected_eof()));
  }
  SpanSink sink(out);
  ChainTracer tracer(report, header_.block_size, archive_length_, node_ranges_);
  return ChainReader(source_, header_.block_size, archive_length_, false)
      .read(offset, static_cast<std::uint32_t>(out.size()), sink, tracer);
}

void decode_stored(const DatFileEntry& entry, std::span<const std::byte> stored, Bytes& out, FetchReport* report) {
  if (!entry.is_compressed()) {
    out.assign(stored.begin(), stored.end());
    return;
  }
  const std::size_t used = decompress_lrs_into(stored, out);
  // Data shorter than its 4-byte length declares nothing; it is handed out as it is.
  if (report == nullptr || stored.size() < format::kLrsSizePrefix) return;
  const std::uint32_t declared = detail::load_u32(stored.data());
  if (out.size() < declared) {
    report->short_decode = true;
    report->declared_size = declared;
    report->decoded_size = static_cast<std::uint32_t>(out.size());
  } else if (used < stored.size()) {
    report->trailing_bytes = static_cast<std::uint32_t>(stored.size() - used);
  }
}

std::expected<Bytes, DatError> DatDatabase::get_file(std::uint32_t id) const {
  Bytes out;
  FENWHISTLE_TRY_VOID(get_file(id, out));
  return out;
}

std::expected<void, DatError> DatDatabase::get_file(std::uint32_t id, Bytes& out) const {
  return get_file(id, out, nullptr);
}

std::expected<void, DatError> DatDatabase::get_file(std::uint32_t id, Bytes& out, FetchReport* report) const {
  out.clear();
  if (report != nullptr) *report = FetchReport{};
  const DatFileEntry* found = find(id);
  if (found == nullptr) return std::unexpected(DatError(dat_error::NotFound{id}));
  const DatFileEntry& entry = *found;
  if (!entry.is_compressed()) {
    auto read = read_chain(entry.offset, entry.size, out, report);
    if (!read) out.clear();
    return read;
  }
  // The stored bytes of the thread's compressed files share one buffer; one that grew past
  // kKeptStored for a rare large file is released afterwards rather than held for the thread's life.
  constexpr std::size_t kKeptStored = 4 * 1024 * 1024;
  thread_local Bytes stored;
  auto read = read_chain(entry.offset, entry.size, stored, report);
  if (read) decode_stored(entry, stored, out, report);
  if (stored.capacity() > kKeptStored) Bytes().swap(stored);
  return read;
}

std::expected<Bytes, DatError> DatDatabase::get_file_strict(std::uint32_t id) const {
  Bytes out;
  FetchReport report;
  FENWHISTLE_TRY_VOID(get_file(id, out, &report));
  if (report.damaged()) return std::unexpected(DatError(dat_error::Damaged{id, report}));
  return out;
}

std::expected<void, DatError> DatDatabase::get_stored(std::uint32_t id, Bytes& out, FetchReport* report) const {
  out.clear();
  if (report != nullptr) *report = FetchReport{};
  const DatFileEntry* entry = find(id);
  if (entry == nullptr) return std::unexpected(DatError(dat_error::NotFound{id}));
  auto read = read_chain(entry->offset, entry->size, out, report);
  if (!read) out.clear();
  return read;
}

std::expected<std::uint64_t, DatError> DatDatabase::declared_size(std::uint32_t id) const {
  const DatFileEntry* entry = find(id);
  if (entry == nullptr) return std::unexpected(DatError(dat_error::NotFound{id}));
  return declared_size(*entry);
}

std::expected<std::uint64_t, DatError> DatDatabase::declared_size(const DatFileEntry& entry) const {
  // Stored bytes too short to hold the length prefix are the content as they are.
  if (!entry.is_compressed() || entry.size < format::kLrsSizePrefix) return entry.size;
  std::array<std::byte, format::kLrsSizePrefix> prefix{};
  FENWHISTLE_TRY_VOID(read_file_data_into(entry.offset, prefix));
  return detail::load_u32(prefix.data());
}

}  // namespace fenwhistle_dat
