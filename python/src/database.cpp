#include "database.hpp"

#include <pybind11/stl/filesystem.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <new>
#include <span>
#include <string>
#include <utility>

#include "buffers.hpp"
#include "errors.hpp"
#include "fenwhistle_dat/fetch_report.hpp"
#include "fenwhistle_dat/format.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;

Database::Database(std::filesystem::path path, DatDatabase dat)
    : path_(std::move(path)), dat_(std::move(dat)), file_count_(dat_->files().size()) {}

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

/// The stored bytes of the chain at `offset`, read straight into a new bytes object (no copy
/// through a C++ buffer); a failure names `archive` and the file `id` being fetched, if any. With
/// `report`, the damage the chain met is noted there. Sizes beyond the archive go through
/// read_file_data, which refuses them before allocating anything, so a damaged size never makes a
/// huge object.
py::bytes read_chain(const DatDatabase& dat, std::uint32_t offset, std::uint32_t size,
                     const std::filesystem::path& archive, std::optional<std::uint32_t> id,
                     FetchReport* report = nullptr) {
  if (size > dat.archive_length()) {
    auto data = [&] {
      py::gil_scoped_release release;
      return dat.read_file_data(offset, size);
    }();
    return to_bytes(value_or_raise(std::move(data), archive, id));
  }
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

/// The content of file `id`: a stored file is its chain, read straight into the result; a
/// compressed file (or a missing id, for the library's own error) is decoded into a growing buffer,
/// then copied. When `strict`, a fetch that met damage raises Damaged as get_file_strict fails,
/// without that call's extra copy of the content; else the bytes are those the reading rules give.
py::bytes fetch(const DatDatabase& dat, std::uint32_t id, const std::filesystem::path& archive, bool strict) {
  FetchReport report;
  FetchReport* const noted = strict ? &report : nullptr;
  const DatFileEntry* entry = dat.find(id);
  py::bytes content =
      entry != nullptr && !entry->is_compressed()
          ? read_chain(dat, entry->offset, entry->size, archive, id, noted)
          : through_thread_buffer([&](Bytes& out) { return dat.get_file(id, out, noted); }, archive, id);
  if (report.damaged()) raise_dat_error(dat_error::Damaged{id, report}, archive, id);
  return content;
}

/// The truth of a `strict` argument, as Python's own flags take it (any object, by its bool()).
bool strict_argument(PyObject* value) {
  const int truth = PyObject_IsTrue(value);
  if (truth < 0) throw py::error_already_set();
  return truth != 0;
}

/// The read-only mapping behind DatDatabase.files. It holds a reference to the DatDatabase object,
/// so the Database it points to lives as long as it does.
struct FileMap {
  py::object owner;
  Database* database;

  /// The entry for `key`, or nullptr when the key is no int, lies outside 32 bits or is absent
  /// (as a dict keyed by ints answers such keys: absent, never an error).
  [[nodiscard]] static const DatFileEntry* find(const DatDatabase& dat, const py::object& key) {
    if (!PyLong_Check(key.ptr())) return nullptr;
    int overflow = 0;
    const long long id = PyLong_AsLongLongAndOverflow(key.ptr(), &overflow);
    if (overflow != 0 || id < 0 || id > 0xFFFFFFFFLL) return nullptr;
    return dat.find(static_cast<std::uint32_t>(id));
  }
};

/// The iterator iter_files returns: (id, content) in ascending id order, over one file type or all.
struct FileIterator {
  py::object owner;
  Database* database;
  std::optional<std::uint8_t> type;
  bool strict = false;
  std::size_t next = 0;
  bool started = false;

  py::tuple step() {
    const Database::Use dat = database->use();
    const std::vector<std::uint32_t>& ids = database->sorted_ids(*dat);
    if (!started) {
      // Ids of one type share their top byte, so they lie together in ascending order.
      if (type) next = std::lower_bound(ids.begin(), ids.end(), std::uint32_t{*type} << 24) - ids.begin();
      started = true;
    }
    if (next >= ids.size() || (type && format::file_type(ids[next]) != *type)) throw py::stop_iteration();
    const std::uint32_t id = ids[next++];
    return py::make_tuple(id, fetch(*dat, id, database->path(), strict));
  }
};

constexpr const char* kGetFileDoc =
    "get_file($self, /, id, *, strict=False)\n--\n\n"
    "The content of file `id` (bytes), decompressed when its entry is flagged compressed.\n"
    "A damaged file gives the bytes the format's reading rules give (a chain cut short is read on\n"
    "from its last block, looping links are followed, compressed data that ends early decodes\n"
    "short); with `strict` true it raises DamagedFileError (kind Damaged) instead.\n"
    "Raises DatError with kind NotFound when the directory does not hold `id` (not KeyError),\n"
    "and kind Io or Corruption when its block chain cannot be read; each carries `id` as `.id`.\n"
    "TypeError when `id` is not an int from 0 to 0xFFFFFFFF; ValueError once the archive is closed.";

/// The arguments of get_file: `id` by position or by keyword, `strict` by keyword.
struct GetFileArguments {
  std::uint32_t id = 0;
  bool strict = false;
};

/// `value` as a file id, or TypeError.
std::uint32_t file_id_argument(PyObject* value) {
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

/// get_file's arguments from a vectorcall; TypeError for a missing, extra, unknown or repeated one.
GetFileArguments get_file_arguments(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  constexpr const char* kUsage = "get_file() takes one argument, id, and the keyword argument strict";
  if (nargs > 1) throw py::type_error(kUsage);
  PyObject* id = nargs == 1 ? args[0] : nullptr;
  PyObject* strict = nullptr;
  const Py_ssize_t nkw = kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t i = 0; i < nkw; ++i) {
    PyObject* name = PyTuple_GET_ITEM(kwnames, i);
    PyObject** slot = nullptr;
    if (PyUnicode_CompareWithASCIIString(name, "id") == 0) {
      slot = &id;
    } else if (PyUnicode_CompareWithASCIIString(name, "strict") == 0) {
      slot = &strict;
    }
    // An unknown keyword, or one given twice (id both by position and by keyword).
    if (slot == nullptr || *slot != nullptr) throw py::type_error(kUsage);
    *slot = args[nargs + i];
  }
  if (id == nullptr) throw py::type_error(kUsage);
  return {file_id_argument(id), strict != nullptr && strict_argument(strict)};
}

/// get_file as a vectorcall method: it is the call a loop over every file makes 100 000 times, and
/// pybind11's general dispatch would cost more than a small file's read.
PyObject* get_file_method(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  try {
    const GetFileArguments arguments = get_file_arguments(args, nargs, kwnames);
    // The method descriptor has checked that `self` is a DatDatabase; only an instance made by
    // __new__ alone (never opened) lacks its C++ object.
    const auto holder = reinterpret_cast<py::detail::instance*>(self)->get_value_and_holder();
    if (!holder.holder_constructed()) throw py::type_error("get_file() on a DatDatabase that was not opened");
    const Database& db = *holder.value_ptr<Database>();
    const Database::Use dat = db.use();
    return fetch(*dat, arguments.id, db.path(), arguments.strict).release().ptr();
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
                            "Supports len(), iteration over ids in ascending order (as `fenwhistle-dat ls` lists\n"
                            "them; keys(), values() and items() alike), ``id in files``, ``files[id]`` (KeyError\n"
                            "when absent, as for any mapping), get(). It keeps its DatDatabase alive, and raises\n"
                            "ValueError once that is closed.");
  files
      .def("__len__", [](const FileMap& f) { return f.database->use()->files().size(); })
      .def("__contains__",
           [](const FileMap& f, const py::object& key) { return FileMap::find(*f.database->use(), key) != nullptr; })
      .def("__getitem__",
           [](const FileMap& f, const py::object& key) {
             const DatFileEntry* entry = FileMap::find(*f.database->use(), key);
             if (entry == nullptr) throw py::key_error(py::repr(key).cast<std::string>());
             return *entry;
           })
      .def(
          "get",
          [](const FileMap& f, const py::object& key, py::object fallback) -> py::object {
            const DatFileEntry* entry = FileMap::find(*f.database->use(), key);
            return entry == nullptr ? fallback : py::cast(*entry);
          },
          py::arg("id"), py::arg("default") = py::none(), "The entry for `id`, or `default` when it is absent.")
      .def("__iter__",
           [](const FileMap& f) {
             // Iterating a tuple of ints costs a fraction of stepping a C++ iterator from Python.
             const Database::Use dat = f.database->use();
             return py::iter(f.database->sorted_id_tuple(*dat));
           })
      .def("__repr__", [](const FileMap& f) {
        return f.database->closed() ? std::string("<FileMap of a closed archive>")
                                    : "<FileMap with " + std::to_string(f.database->file_count()) + " files>";
      });
  // The views and the Mapping registration come from collections.abc, so that isinstance checks,
  // set operations on keys() and == against a dict behave as for any read-only mapping.
  const py::module_ abc = py::module_::import("collections.abc");
  const py::object keys_view = abc.attr("KeysView");
  const py::object values_view = abc.attr("ValuesView");
  const py::object items_view = abc.attr("ItemsView");
  files.def("keys", [keys_view](const py::object& self) { return keys_view(self); },
            "A set-like view of the ids, in ascending order.");
  files.def("values", [values_view](const py::object& self) { return values_view(self); },
            "A view of the entries, in ascending id order.");
  files.def("items", [items_view](const py::object& self) { return items_view(self); },
            "A set-like view of (id, entry) pairs, in ascending id order.");
  files.def("__eq__", [](const py::object& self, const py::object& other) -> py::object {
    const py::module_ collections = py::module_::import("collections.abc");
    if (!py::isinstance(other, collections.attr("Mapping"))) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
    return py::bool_(py::dict(self.attr("items")()).equal(py::dict(other.attr("items")())));
  });
  files.attr("__hash__") = py::none();
  abc.attr("Mapping").attr("register")(files);
}

void bind_file_iterator(py::module_& m) {
  py::class_<FileIterator>(m, "FileIterator",
                           "What DatDatabase.iter_files returns: (id, content) pairs in ascending id order.")
      .def("__iter__", [](const py::object& self) { return self; })
      .def("__next__", [](FileIterator& it) { return it.step(); });
}

void bind_database_class(py::module_& m) {
  py::class_<Database> db(m, "DatDatabase",
                          "An open portal archive: its header, its directory and the read-only file.\n"
                          "\n"
                          "DatDatabase(path) and DatDatabase.open(path) open one; ``with DatDatabase(path) as db:``\n"
                          "closes it at the end of the block, as close() does. The archive is never written to.\n"
                          "Reads release the GIL, and one database may be read from several threads at once;\n"
                          "close() waits for the reads in progress, and any use after it raises ValueError.");
  constexpr const char* kOpenDoc =
      "Opens the archive at `path` (str or os.PathLike), reads its header and indexes its whole\n"
      "directory tree. Raises DatError (kind PathError when the file cannot be opened, as\n"
      "DatFileNotFoundError, DatPermissionError, ... which are also OSError; Io or BinRead when the\n"
      "header or a directory node cannot be read; Corruption for a damaged tree).";
  db.def(py::init(&open_database), py::arg("path"), kOpenDoc);
  db.def_static("open", &open_database, py::arg("path"), kOpenDoc);
  db.def("close", &Database::close,
         "Closes the archive, after waiting for reads in progress in other threads. Calling it again\n"
         "does nothing.");
  db.def_property_readonly("closed", &Database::closed, "True once close() has been called.");
  db.def_property_readonly(
      "path", [](const Database& d) { return d.path(); }, "The path the archive was opened with (pathlib.Path).");
  db.def(
      "__enter__",
      [](const py::object& self) {
        const Database::Use dat = self.cast<const Database&>().use();
        return self;
      },
      "Returns the database itself; raises ValueError when it is closed.");
  db.def(
      "__exit__",
      [](Database& d, const py::object&, const py::object&, const py::object&) {
        d.close();
        return false;
      },
      "Closes the archive.");
  db.def_property_readonly(
      "header", [](const Database& d) { return d.use()->header(); }, "The archive header (DatHeader).");
  db.def_property_readonly(
      "files",
      [](const py::object& self) {
        auto& d = self.cast<Database&>();
        const Database::Use dat = d.use();
        return FileMap{self, &d};
      },
      "Every file id in the directory and its entry, as a read-only mapping (FileMap) in ascending id\n"
      "order.");
  db.def_property_readonly(
      "archive_length", [](const Database& d) { return d.use()->archive_length(); },
      "The archive file's length in bytes when it was opened.");
  PyObject* get_file = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(db.ptr()), &get_file_def);
  if (get_file == nullptr) throw py::error_already_set();
  db.attr("get_file") = py::reinterpret_steal<py::object>(get_file);
  db.def(
      "read_file_data",
      [](const Database& d, std::uint32_t offset, std::uint32_t size) {
        const Database::Use dat = d.use();
        return read_chain(*dat, offset, size, d.path(), std::nullopt);
      },
      py::arg("offset"), py::arg("size"),
      "The `size` stored bytes of the block chain that starts at `offset` (bytes, not decompressed).\n"
      "Raises DatError with kind Io when the chain runs past the end of the archive, Corruption when a\n"
      "block too small to hold data links on.");
  db.def(
      "iter_files",
      [](const py::object& self, const py::object& type, const py::object& strict) {
        auto& d = self.cast<Database&>();
        const Database::Use dat = d.use();
        std::optional<std::uint8_t> file_type;
        if (!type.is_none()) {
          if (PyBool_Check(type.ptr()) || !PyLong_Check(type.ptr())) {
            throw py::type_error("iter_files(): type must be an int from 0 to 255 or None");
          }
          const long value = PyLong_AsLong(type.ptr());
          if (value < 0 || value > 0xFF) {
            PyErr_Clear();
            throw py::value_error("iter_files(): type must be an int from 0 to 255 or None");
          }
          file_type = static_cast<std::uint8_t>(value);
        }
        return FileIterator{self, &d, file_type, strict_argument(strict.ptr())};
      },
      py::arg("type") = py::none(), py::kw_only(), py::arg("strict") = false,
      "Yields (id, content) for every file, or only for those of file type `type` (the id's top byte,\n"
      "0 to 255), in ascending id order; each content as get_file(id, strict=strict) returns it,\n"
      "fetched with the GIL released. A file that cannot be fetched (or, with `strict`, is damaged)\n"
      "raises DatError (DamagedFileError) when its turn comes; a next() after it goes on with the\n"
      "following file.");
  db.def("__repr__", [](const Database& d) {
    const py::object path = py::module_::import("os").attr("fspath")(py::cast(d.path()));
    return "<DatDatabase " + py::repr(path).cast<std::string>() + ", " +
           std::to_string(d.file_count()) + " files, " + (d.closed() ? "closed" : "open") + ">";
  });
}

}  // namespace

void bind_database(py::module_& module) {
  bind_file_map(module);
  bind_file_iterator(module);
  bind_database_class(module);
}

}  // namespace fenwhistle_dat::python
