#pragma once

// The open archive with a file's lifetime as Python sees it: opened from a path or from bytes in
// memory, closed by close() or at the end of a with block while other threads may still read it.

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "fenwhistle_dat/database.hpp"

namespace fenwhistle_dat::python {

/// An open archive that Python may close while other threads still read it.
///
/// Every use of the library object goes through a Use, which counts itself among the users while it
/// lives; close() marks the archive closed, waits (without the GIL) until no Use is left, and only
/// then destroys the library object and with it the open file. A Use asked for after close() has
/// begun raises ValueError. Between open and close the library object is immutable, so its const
/// reads may run from several threads at once.
class Database {
 public:
  /// `path` is empty for an archive in memory, whose bytes `data` (a bytes object) holds.
  Database(std::filesystem::path path, DatDatabase dat, pybind11::object data = {});

  /// The archive held open for one operation.
  class Use {
   public:
    explicit Use(const Database& database);
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;
    ~Use();
    const DatDatabase& operator*() const { return *database_.dat_; }
    const DatDatabase* operator->() const { return &*database_.dat_; }

   private:
    const Database& database_;
  };

  /// A Use of the archive; raises ValueError("I/O operation on a closed archive") once closed.
  [[nodiscard]] Use use() const { return Use(*this); }

  /// Closes the archive: waits, with the GIL released, for the operations in progress, then closes
  /// the file. Idempotent. Needs the GIL on entry.
  void close();

  [[nodiscard]] bool closed() const { return closed_.load(); }
  /// The path the archive was opened from; empty for an archive in memory.
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  /// The number of files the directory held when it was opened (kept after close).
  [[nodiscard]] std::size_t file_count() const { return file_count_; }

  /// Every id in ascending order, made on the first call (the directory never changes while open).
  [[nodiscard]] const std::vector<std::uint32_t>& sorted_ids(const DatDatabase& dat);
  /// The same ids as a tuple of ints, for iteration from Python (needs the GIL).
  [[nodiscard]] pybind11::object sorted_id_tuple(const DatDatabase& dat);

 private:
  std::filesystem::path path_;
  /// The bytes an archive in memory is read from; released when it is closed.
  pybind11::object data_;
  std::optional<DatDatabase> dat_;
  std::size_t file_count_ = 0;
  mutable std::atomic<std::uint64_t> users_{0};
  std::atomic<bool> closed_{false};
  /// Serialises closers, so that only one destroys the library object.
  std::mutex close_mutex_;
  /// Made under the GIL by sorted_ids and sorted_id_tuple.
  std::vector<std::uint32_t> sorted_ids_;
  bool ids_sorted_ = false;
  pybind11::object id_tuple_;
};

/// Opens the archive at `path` with the GIL released; raises DatError.
std::unique_ptr<Database> open_database(const std::filesystem::path& path);

/// Opens the archive `source` names: a path (str, os.PathLike or bytes without a NUL byte), the
/// archive's bytes (other bytes, or any object with the buffer protocol) or a binary file object
/// (read once, from its start). Raises
/// DatError, or TypeError or ValueError naming `what` for an argument that is none of these.
std::unique_ptr<Database> open_archive(const pybind11::handle& source, const char* what);

}  // namespace fenwhistle_dat::python
