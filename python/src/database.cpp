#include "database.hpp"

#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "buffers.hpp"
#include "errors.hpp"
#include "fenwhistle_dat/fetch_report.hpp"
#include "fenwhistle_dat/format.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;

Database::Database(std::filesystem::path path, DatDatabase dat, py::object data)
    : path_(std::move(path)), data_(std::move(data)), dat_(std::move(dat)), file_count_(dat_->files().size()) {}

Database::Use::Use(const Database& database) : database_(database) {
  // Counted first and checked second (both sequentially consistent), so that close() either sees
  // this user or this user sees the archive closed.
  database_.users_.fetch_add(1);
  if (database_.closed_.load()) {
    database_.users_.fetch_sub(1);
    database_.users_.notify_all();
    throw py::value_error("I/O operation on a closed archive");
  }
}

Database::Use::~Use() {
  if (database_.users_.fetch_sub(1) == 1 && database_.closed_.load()) database_.users_.notify_all();
}

void Database::close() {
  closed_.store(true);
  {
    // Users in progress may need the GIL to finish.
    py::gil_scoped_release release;
    const std::lock_guard lock(close_mutex_);
    for (std::uint64_t n = users_.load(); n != 0; n = users_.load()) users_.wait(n);
    dat_.reset();
  }
  id_tuple_ = py::object();
  data_ = py::object();
  std::vector<std::uint32_t>().swap(sorted_ids_);
}

const std::vector<std::uint32_t>& Database::sorted_ids(const DatDatabase& dat) {
  if (!ids_sorted_) {
    sorted_ids_ = dat.ids();
    ids_sorted_ = true;
  }
  return sorted_ids_;
}

py::object Database::sorted_id_tuple(const DatDatabase& dat) {
  if (!id_tuple_) {
    const std::vector<std::uint32_t>& ids = sorted_ids(dat);
    py::tuple tuple(ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) tuple[i] = py::int_(ids[i]);
    id_tuple_ = std::move(tuple);
  }
  return id_tuple_;
}

std::unique_ptr<Database> open_database(const std::filesystem::path& path) {
  auto dat = [&] {
    py::gil_scoped_release release;
    return DatDatabase::open(path);
  }();
  return std::make_unique<Database>(path, value_or_raise(std::move(dat), path));
}

namespace {

/// The bytes of `source` as an immutable bytes object: itself when it is one, else a copy, so that
/// nothing can change them while the archive is open.
py::bytes archive_bytes(const py::handle& source) {
  if (PyBytes_CheckExact(source.ptr())) return py::reinterpret_borrow<py::bytes>(source);
  const InputBuffer input(py::reinterpret_borrow<py::buffer>(source));
  return py::bytes(reinterpret_cast<const char*>(input.bytes().data()), input.bytes().size());
}

/// The path `source` names, or nullopt when it is no path; ValueError for a path with a NUL byte.
std::optional<std::filesystem::path> path_argument(const py::handle& source, const char* what) {
  if (PyBytes_Check(source.ptr())) {
    // No path is empty or holds a NUL byte, and every archive does: such bytes are the archive.
    const std::string_view bytes(PyBytes_AS_STRING(source.ptr()), static_cast<std::size_t>(PyBytes_GET_SIZE(source.ptr())));
    if (bytes.empty() || bytes.find('\0') != std::string_view::npos) return std::nullopt;
  } else if (!PyUnicode_Check(source.ptr()) && !py::hasattr(source, "__fspath__")) {
    return std::nullopt;
  }
  const py::object name = py::module_::import("os").attr("fspath")(source);
  const py::object nul = PyBytes_Check(name.ptr()) ? py::object(py::bytes("\0", 1)) : py::object(py::str("\0", 1));
  const int has_nul = PySequence_Contains(name.ptr(), nul.ptr());
  if (has_nul < 0) throw py::error_already_set();
  if (has_nul != 0) throw py::value_error(std::string(what) + ": path contains a NUL byte");
  return name.cast<std::filesystem::path>();
}

}  // namespace

std::unique_ptr<Database> open_archive(const py::handle& source, const char* what) {
  if (auto path = path_argument(source, what)) return open_database(*path);
  py::bytes data;
  if (PyObject_CheckBuffer(source.ptr())) {
    data = archive_bytes(source);
  } else if (py::hasattr(source, "read") && py::hasattr(source, "seek")) {
    source.attr("seek")(0);
    const py::object read = source.attr("read")();
    if (!PyObject_CheckBuffer(read.ptr())) throw py::type_error(std::string(what) + ": the file object must be binary");
    data = archive_bytes(read);
  } else {
    throw py::type_error(std::string(what) + ": archive must be a path, bytes-like or a binary file object, not " +
                         std::string(py::str(py::type::handle_of(source).attr("__name__"))));
  }
  const std::span<const std::byte> bytes(reinterpret_cast<const std::byte*>(PyBytes_AS_STRING(data.ptr())),
                                         static_cast<std::size_t>(PyBytes_GET_SIZE(data.ptr())));
  auto dat = [&] {
    py::gil_scoped_release release;
    return DatDatabase::open(bytes);
  }();
  return std::make_unique<Database>(std::filesystem::path(), value_or_raise(std::move(dat)), std::move(data));
}

}  // namespace fenwhistle_dat::python
