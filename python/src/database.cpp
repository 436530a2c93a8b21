#include "database.hpp"

#include <pybind11/stl/filesystem.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>

#include "buffers.hpp"
#include "errors.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;
namespace {

/// The stored bytes of the chain at `offset`, read straight into a new bytes object (no copy
/// through a C++ buffer). Sizes beyond the archive go through read_file_data, which refuses them
/// before allocating anything, so a damaged size never makes a huge object.
py::bytes read_chain(const DatDatabase& dat, std::uint32_t offset, std::uint32_t size) {
  if (size > dat.archive_length()) {
    auto data = [&] {
      py::gil_scoped_release release;
      return dat.read_file_data(offset, size);
    }();
    return to_bytes(value_or_raise(std::move(data)));
  }
  auto bytes = py::reinterpret_steal<py::bytes>(PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
  if (!bytes) throw py::error_already_set();
  // Only this function holds the new object, so it may be filled without the GIL.
  const std::span<std::byte> out(reinterpret_cast<std::byte*>(PyBytes_AS_STRING(bytes.ptr())), size);
  auto filled = [&] {
    py::gil_scoped_release release;
    return dat.read_file_data_into(offset, out);
  }();
  if (!filled) raise_dat_error(filled.error());
  return bytes;
}

/// The read-only mapping behind DatDatabase.files. It holds a reference to the DatDatabase object,
/// so the map it points into lives as long as it does.
struct FileMap {
  py::object owner;
  const std::unordered_map<std::uint32_t, DatFileEntry>* files;

  /// The entry for `key`, or nullptr when the key is no int, lies outside 32 bits or is absent
  /// (as a dict keyed by ints answers such keys: absent, never an error).
  [[nodiscard]] const DatFileEntry* find(const py::object& key) const {
    if (!PyLong_Check(key.ptr())) return nullptr;
    int overflow = 0;
    const long long id = PyLong_AsLongLongAndOverflow(key.ptr(), &overflow);
    if (overflow != 0 || id < 0 || id > 0xFFFFFFFFLL) return nullptr;
    const auto it = files->find(static_cast<std::uint32_t>(id));
    return it == files->end() ? nullptr : &it->second;
  }
};

constexpr const char* kGetFileDoc =
    "get_file($self, /, id)\n--\n\n"
    "The content of file `id` (bytes), decompressed when its entry is flagged compressed.\n"
    "Raises DatError with kind NotFound when the directory does not hold `id` (not KeyError),\n"
    "and kind Io or Corruption when its block chain cannot be read; TypeError when `id` is not an\n"
    "int from 0 to 0xFFFFFFFF.";

/// The one argument `id` of get_file, given by position or by keyword.
std::uint32_t file_id_argument(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  if (nargs + nkw != 1 ||
      (nkw == 1 && PyUnicode_CompareWithASCIIString(PyTuple_GET_ITEM(kwnames, 0), "id") != 0)) {
    throw py::type_error("get_file() takes exactly one argument, id");
  }
  PyObject* value = args[0];
  if (PyBool_Check(value) || !PyIndex_Check(value)) {
    throw py::type_error("get_file(): id must be an int from 0 to 0xFFFFFFFF");
  }
  // Any integer type (int, or one with __index__ such as numpy.uint32).
  const auto index = py::reinterpret_steal<py::object>(PyNumber_Index(value));
  if (!index) throw py::error_already_set();
  const unsigned long long id = PyLong_AsUnsignedLongLong(index.ptr());
  if (!(id == static_cast<unsigned long long>(-1) && PyErr_Occurred()) && id <= 0xFFFFFFFFull) {
    return static_cast<std::uint32_t>(id);
  }
  PyErr_Clear();
  throw py::type_error("get_file(): id must be an int from 0 to 0xFFFFFFFF");
}

/// get_file as a vectorcall method: it is the call a loop over every file makes 100 000 times, and
/// pybind11's general dispatch would cost more than a small file's read.
PyObject* get_file_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  try {
    const std::uint32_t id = file_id_argument(args, nargs, kwnames);
    // The method descriptor has checked that `self` is a DatDatabase; only an instance made by
    // __new__ alone (never opened) lacks its C++ object.
    const auto holder = reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder();
    if (!holder.holder_constructed()) throw py::type_error("get_file() on a DatDatabase that was not opened");
    const Database& db = *holder.value_ptr<Database>();
    // A stored file is its chain: read it straight into the result.
    const auto it = db.dat.files.find(id);
    if (it != db.dat.files.end() && !it->second.is_compressed()) {
      return read_chain(db.dat, it->second.offset, it->second.size).release().ptr();
    }
    // A compressed file (or a missing id, for the library's own error): decoded into a growing
    // buffer, then copied.
    return through_thread_buffer([&](Bytes& out) { return db.dat.get_file(id, out); }).release().ptr();
  } catch (py::error_already_set& error) {
    error.restore();
  } catch (const py::builtin_exception& error) {
    error.set_error();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  }
  return nullptr;
}

PyMethodDef get_file_def = {"get_file", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&get_file_method)),
                            METH_FASTCALL | METH_KEYWORDS, kGetFileDoc};

void bind_file_map(py::module_& m) {
  py::class_<FileMap> files(m, "FileMap",
                            "The archive's directory as a read-only mapping from file id (int) to DatFileEntry.\n"
                            "\n"
                            "Supports len(), iteration over ids (in no particular order), ``id in files``,\n"
                            "``files[id]`` (KeyError when absent, as for any mapping), get(), keys(), values(),\n"
                            "items(). It keeps its DatDatabase alive.");
  files
      .def("__len__", [](const FileMap& f) { return f.files->size(); })
      .def("__contains__", [](const FileMap& f, const py::object& key) { return f.find(key) != nullptr; })
      .def("__getitem__",
           [](const FileMap& f, const py::object& key) {
             const DatFileEntry* entry = f.find(key);
             if (entry == nullptr) throw py::key_error(py::repr(key).cast<std::string>());
             return *entry;
           })
      .def(
          "get",
          [](const FileMap& f, const py::object& key, py::object fallback) -> py::object {
            const DatFileEntry* entry = f.find(key);
            return entry == nullptr ? fallback : py::cast(*entry);
          },
          py::arg("id"), py::arg("default") = py::none(), "The entry for `id`, or `default` when it is absent.")
      .def("__iter__",
           [](const FileMap& f) {
             // Iterating a tuple of ints costs a fraction of stepping a C++ iterator from Python.
             Database& db = f.owner.cast<Database&>();
             if (!db.ids) {
               py::tuple ids(db.dat.files.size());
               std::size_t i = 0;
               for (const auto& item : db.dat.files) ids[i++] = py::int_(item.first);
               db.ids = std::move(ids);
             }
             return py::iter(db.ids);
           })
      .def("__repr__", [](const FileMap& f) { return "<FileMap with " + std::to_string(f.files->size()) + " files>"; });
  // The views and the Mapping registration come from collections.abc, so that isinstance checks,
  // set operations on keys() and == against a dict behave as for any read-only mapping.
  const py::module_ abc = py::module_::import("collections.abc");
  const py::object keys_view = abc.attr("KeysView");
  const py::object values_view = abc.attr("ValuesView");
  const py::object items_view = abc.attr("ItemsView");
  files.def("keys", [keys_view](const py::object& self) { return keys_view(self); }, "A set-like view of the ids.");
  files.def("values", [values_view](const py::object& self) { return values_view(self); }, "A view of the entries.");
  files.def("items", [items_view](const py::object& self) { return items_view(self); },
            "A set-like view of (id, entry) pairs.");
  files.def("__eq__", [](const py::object& self, const py::object& other) -> py::object {
    const py::module_ collections = py::module_::import("collections.abc");
    if (!py::isinstance(other, collections.attr("Mapping"))) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::bool_(py::dict(self.attr("items")()).equal(py::dict(other.attr("items")())));
  });
  files.attr("__hash__") = py::none();
  abc.attr("Mapping").attr("register")(files);
}

void bind_database_class(py::module_& m) {
  py::class_<Database> db(m, "DatDatabase",
                          "An open portal archive: its header, its directory and the read-only file.\n"
                          "\n"
                          "Create one with DatDatabase.open(path). The archive is never written to. Reads release\n"
                          "the GIL, and one database may be read from several threads at once.");
  db.def_static("open", &open_database, py::arg("path"),
                "Opens the archive at `path` (str or os.PathLike), reads its header and indexes its whole\n"
                "directory tree. Raises DatError (kind PathError when the file cannot be opened, Io or BinRead\n"
                "when the header or a directory node cannot be read, Corruption for a damaged tree).");
  db.def_property_readonly(
      "header", [](const Database& d) { return d.dat.header; }, "The archive header (DatHeader).");
  db.def_property_readonly(
      "files", [](const py::object& self) { return FileMap{self, &self.cast<const Database&>().dat.files}; },
      "Every file id in the directory and its entry, as a read-only mapping (FileMap).");
  db.def_property_readonly(
      "archive_length", [](const Database& d) { return d.dat.archive_length(); },
      "The archive file's length in bytes when it was opened.");
  PyObject* get_file = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(db.ptr()), &get_file_def);
  if (get_file == nullptr) throw py::error_already_set();
  db.attr("get_file") = py::reinterpret_steal<py::object>(get_file);
  db.def(
      "read_file_data",
      [](const Database& d, std::uint32_t offset, std::uint32_t size) { return read_chain(d.dat, offset, size); },
      py::arg("offset"), py::arg("size"),
      "The `size` stored bytes of the block chain that starts at `offset` (bytes, not decompressed).\n"
      "Raises DatError with kind Io when the chain runs past the end of the archive, Corruption when a\n"
      "block too small to hold data links on.");
  db.def("__repr__", [](const Database& d) {
    return "<DatDatabase with " + std::to_string(d.dat.files.size()) + " files, block size " +
           std::to_string(d.dat.header.block_size) + ">";
  });
}

}  // namespace

std::unique_ptr<Database> open_database(const std::filesystem::path& path) {
  auto dat = [&] {
    py::gil_scoped_release release;
    return DatDatabase::open(path);
  }();
  return std::make_unique<Database>(Database{value_or_raise(std::move(dat)), py::object()});
}

void bind_database(py::module_& module) {
  bind_file_map(module);
  bind_database_class(module);
}

}  // namespace fenwhistle_dat::python
