/*
 * Reads file contents into Python bytes with the GIL released during the library's work. fetch
 * looks the id up and picks the route: read_chain for an uncompressed entry, a thread buffer
 * otherwise. Both note damage in the same report, which fetch checks afterwards.
 */
#include "fetch.hpp"

#include <cstddef>
#include <expected>
#include <span>

#include "buffers.hpp"
#include "errors.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;

py::bytes read_chain(const DatDatabase& dat, std::uint32_t offset, std::uint32_t size,
                     const std::filesystem::path& archive, std::optional<std::uint32_t> id,
                     FetchReport* report) {
  if (size > dat.archive_length()) {
    auto data = [&] {
      py::gil_scoped_release release;
      return dat.read_file_data(offset, size);
    }();
    return to_bytes(value_or_raise(std::move(data), archive, id));
  }
  // A null source leaves the bytes uninitialised, so they must be filled completely before being
  // returned; on failure the object is dropped.
  auto bytes = py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
  if (!bytes) throw py::error_already_set();
  // Only this function holds the new object, so it may be filled without the GIL.
  const std::span<std::byte> out(reinterpret_cast<std::byte*>(PyBytes_AS_STRING(bytes.ptr())), size);
  auto filled = [&] {
    py::gil_scoped_release release;
    return dat.read_file_data_into(offset, out, report);
  }();
  if (!filled) raise_dat_error(filled.error(), archive, id);
  return bytes;
}

py::bytes fetch(const DatDatabase& dat, std::uint32_t id, const std::filesystem::path& archive, bool strict) {
  FetchReport report;
  // A null report means damage is not noted, so the check below can fire only for a strict fetch.
  FetchReport* const noted = strict ? &report : nullptr;
  const DatFileEntry* entry = dat.find(id);
  py::bytes content =
      entry != nullptr && !entry->is_compressed()
          ? read_chain(dat, entry->offset, entry->size, archive, id, noted)
          : through_thread_buffer([&](Bytes& out) { return dat.get_file(id, out, noted); }, archive, id);
  if (report.damaged()) raise_dat_error(dat_error::Damaged{id, report}, archive, id);
  return content;
}

bool strict_argument(PyObject* value) {
  // A negative result means the object's own bool() raised, and that error is passed on.
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) throw py::error_already_set();
  return truth != 0;
}

}  // namespace fenwhistle_dat::python
