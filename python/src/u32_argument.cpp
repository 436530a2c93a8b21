/*
 * Turns a Python object into an unsigned 32-bit number. read_u32 does the one real check and says
 * in its result how the value failed; the two wrappers turn either failure into nullopt or into a
 * TypeError.
 */
#include "u32_argument.hpp"

#include <string>

namespace fenwhistle_dat::python {
namespace py = pybind11;

U32Reading read_u32(PyObject* value) {
  if (PyBool_Check(value) || !PyIndex_Check(value)) return {U32Reading::Problem::NotAnInteger};
  PyObject* index = PyNumber_Index(value);
  if (index == nullptr) {
    PyErr_Clear();
    return {U32Reading::Problem::NotAnInteger};
  }
  const unsigned long long v = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  // All ones is both the error mark and a possible result, so PyErr_Occurred decides: -1 fails
  // here, while 0x100000000 converts and is caught by the comparison.
  if ((v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) || v > 0xFFFFFFFFull) {
    PyErr_Clear();
    return {U32Reading::Problem::OutOfRange};
  }
  return {U32Reading::Problem::None, static_cast<std::uint32_t>(v)};
}

std::optional<std::uint32_t> u32_or_nothing(PyObject* value) {
  const U32Reading read = read_u32(value);
  if (read.problem != U32Reading::Problem::None) return std::nullopt;
  return read.value;
}

std::uint32_t u32_argument(PyObject* value, std::string_view what) {
  const U32Reading read = read_u32(value);
  if (read.problem != U32Reading::Problem::None) {
    throw py::type_error(std::string(what) + " must be an int from 0 to 0xFFFFFFFF");
  }
  return read.value;
}

}  // namespace fenwhistle_dat::python
