#pragma once

// The module's exception classes and the functions that raise them from the library's error
// values. Every exception carries the one-line sentence as str(), the library's full debug form as
// `.debug` and the variant or kind name as `.kind`; a failure the operating system reported is also
// the matching OSError subclass, with errno, strerror and filename.

#include <pybind11/pybind11.h>

#include <expected>
#include <filesystem>
#include <utility>

#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/error.hpp"

namespace fenwhistle_dat::python {

/// Creates Error, DatError, DecodeError and the OS-backed DatError classes and adds them to `module`.
void register_errors(pybind11::module_& module);

/// Raises DatError, or the OS-backed subclass for the error's errno when the operating system
/// reported it. `archive` is the archive the failure concerns (empty when none): it is the filename
/// of an OS error that names no path of its own.
[[noreturn]] void raise_dat_error(const DatError& error, const std::filesystem::path& archive = {});

/// Unwraps a DatError result (raising it) once the GIL is held again.
template <class T>
T value_or_raise(std::expected<T, DatError>&& result, const std::filesystem::path& archive = {}) {
  if (!result) raise_dat_error(result.error(), archive);
  return std::move(*result);
}

/// Raises DecodeError: `.kind` is the name of the I/O error's kind, `.debug` is to_string(error).
[[noreturn]] void raise_decode_error(const DecodeError& error);

}  // namespace fenwhistle_dat::python
