#include "get_file_method.hpp"

#include <new>

#include "database.hpp"
#include "fetch.hpp"
#include "u32_argument.hpp"

namespace fenwhistle_dat::python {
namespace py = pybind11;
namespace {

constexpr const char* kGetFileDoc =
    "get_file($self, /, id, *, strict=False)\n--\n\n"
    "The content of file `id` (bytes), decompressed when its entry is flagged compressed.\n"
    "A damaged file gives the bytes the format's reading rules give (a chain cut short is read on\n"
    "from its last block, looping links are followed, compressed data that ends early decodes\n"
    "short); with `strict` true it raises DamagedFileError (kind Damaged) instead.\n"
    "Raises MissingFileError (a DatError of kind NotFound, and a KeyError) when the directory does\n"
    "not hold `id`, DatError of kind Io or Corruption when its block chain cannot be read; each\n"
    "carries `id` as `.id`. TypeError when `id` is not an int from 0 to 0xFFFFFFFF; ValueError once\n"
    "the archive is closed.";

/// The arguments of get_file: `id` by position or by keyword, `strict` by keyword.
struct GetFileArguments {
  std::uint32_t id = 0;
  bool strict = false;
};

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
  return {u32_argument(id, "get_file(): id"), strict != nullptr && strict_argument(strict)};
}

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

}  // namespace

void add_get_file_method(py::handle database_class) {
  PyObject* get_file = PyDescr_NewMethod(reinterpret_cast<PyTypeObject*>(database_class.ptr()), &get_file_def);
  if (get_file == nullptr) throw py::error_already_set();
  database_class.attr("get_file") = py::reinterpret_steal<py::object>(get_file);
}

}  // namespace fenwhistle_dat::python
