#include "errors.hpp"

#include <string>
#include <string_view>
#include <variant>

namespace fenwhistle_dat::python {
namespace py = pybind11;
namespace {

// Owned by the module object once registered; the pointers stay valid while the module lives.
PyObject* dat_error_type = nullptr;
PyObject* decode_error_type = nullptr;

constexpr const char* kDatErrorDoc =
    "An archive-level failure: opening, reading a block chain, a missing id.\n"
    "\n"
    "``kind`` is the variant name (``Io``, ``BinRead``, ``NotFound``, ``Corruption``, ``PathError``, ...)\n"
    "and ``str(error)`` is the library's debug form, e.g. ``NotFound(318767105)``.";

constexpr const char* kDecodeErrorDoc =
    "A record that does not decode (for example, one that ends early).\n"
    "\n"
    "``kind`` is the name of the underlying I/O error's kind (``UnexpectedEof`` for a short record)\n"
    "and ``str(error)`` is the library's text, with its backtrace block when context was attached.";

PyObject* new_exception_type(py::module_& module, const char* name, const char* doc) {
  const std::string qualified = std::string(PyModule_GetName(module.ptr())) + "." + name;
  py::dict attributes;
  attributes["kind"] = py::str("");  // replaced on every raised instance
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, PyExc_Exception, attributes.ptr());
  if (type == nullptr) throw py::error_already_set();
  module.add_object(name, py::reinterpret_borrow<py::object>(type));
  return type;
}

[[noreturn]] void raise_exception(PyObject* type, std::string_view kind, const std::string& text) {
  py::object exception = py::reinterpret_borrow<py::object>(type)(py::str(text));
  exception.attr("kind") = py::str(kind.data(), kind.size());
  PyErr_SetObject(type, exception.ptr());
  throw py::error_already_set();
}

}  // namespace

void register_errors(py::module_& module) {
  dat_error_type = new_exception_type(module, "DatError", kDatErrorDoc);
  decode_error_type = new_exception_type(module, "DecodeError", kDecodeErrorDoc);
}

void raise_dat_error(const DatError& error) {
  const std::string_view kind = std::visit([](const auto& v) { return std::decay_t<decltype(v)>::kName; }, error.value);
  raise_exception(dat_error_type, kind, debug_string(error));
}

void raise_decode_error(const DecodeError& error) {
  raise_exception(decode_error_type, kind_name(error.io_error().kind), to_string(error));
}

}  // namespace fenwhistle_dat::python
