// The open archive: opening (the header, then the directory walk) and fetching files through their
// block chains.

#include "fenwhistle_dat/database.hpp"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <utility>

#include "fenwhistle_dat/archive_file.hpp"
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
using detail::ChainReader;
using detail::SpanSink;

DatDatabase::DatDatabase(DatHeader header_value, File file_value, std::uint64_t archive_length)
    : header(header_value), file(std::move(file_value)), archive_length_(archive_length) {}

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
  DatDatabase db(header, std::move(archive), length);
  FENWHISTLE_TRY_VOID(db.read_directory());
  return db;
}

std::expected<void, DatError> DatDatabase::read_chain(std::uint32_t offset, std::uint32_t size, Bytes& out,
                                                     FetchReport* report) const {
  // No honest chain supplies more bytes than the whole archive holds: such a size ends as the short
  // read it would meet, before anything is read or reserved, so that a chain whose links loop cannot
  // grow the buffer towards 4 GiB by repeating its payloads.
  if (size > archive_length_) return std::unexpected(DatError(IoError::unexpected_eof()));
  BytesSink sink(out);
  return ChainReader(file.fd(), header.block_size, archive_length_, false).read(offset, size, sink, report);
}

std::expected<Bytes, DatError> DatDatabase::read_file_data(std::uint32_t offset, std::uint32_t size) const {
  Bytes out;
  FENWHISTLE_TRY_VOID(read_chain(offset, size, out));
  return out;
}

std::expected<void, DatError> DatDatabase::read_file_data_into(std::uint32_t offset, std::span<std::byte> out) const {
  // The size rule of read_file_data, so that both fail alike.
  if (out.size() > archive_length_) return std::unexpected(DatError(IoError::unexpected_eof()));
  SpanSink sink(out);
  return ChainReader(file.fd(), header.block_size, archive_length_, false)
      .read(offset, static_cast<std::uint32_t>(out.size()), sink);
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
  const auto it = files.find(id);
  if (it == files.end()) return std::unexpected(DatError(dat_error::NotFound{id}));
  const DatFileEntry& entry = it->second;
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
  if (read) {
    decompress_lrs_into(stored, out);
    // Data shorter than its 4-byte length declares nothing; it is handed out as it is.
    if (report != nullptr && stored.size() >= format::kLrsSizePrefix) {
      const std::uint32_t declared = detail::load_u32(stored.data());
      if (out.size() < declared) {
        report->short_decode = true;
        report->declared_size = declared;
        report->decoded_size = static_cast<std::uint32_t>(out.size());
      }
    }
  }
  if (stored.capacity() > kKeptStored) Bytes().swap(stored);
  return read;
}

}  // namespace fenwhistle_dat
