#pragma once

// The module's two exception classes and the functions that raise them from the library's error
// values. Each exception carries the C++ text as its message and the variant or kind name as `.kind`.

#include <pybind11/pybind11.h>

#include <expected>
#include <utility>

#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/error.hpp"

namespace fenwhistle_dat::python {

/// Creates DatError and DecodeError (both subclasses of Exception) and adds them to `module`.
void register_errors(pybind11::module_& module);

/// Raises DatError: `.kind` is the variant's name, `str()` is debug_string(error).
[[noreturn]] void raise_dat_error(const DatError& error);

/// Unwraps a DatError result (raising it) once the GIL is held again.
template <class T>
T value_or_raise(std::expected<T, DatError>&& result) {
  if (!result) raise_dat_error(result.error());
  return std::move(*result);
}

/// Raises DecodeError: `.kind` is the name of the I/O error's kind, `str()` is to_string(error).
[[noreturn]] void raise_decode_error(const DecodeError& error);

}  // namespace fenwhistle_dat::python
