#pragma once

// The module's exception classes and the functions that raise them from the library's error
// values. Every exception carries the one-line sentence as str(), the library's full debug form as
// `.debug` and the variant or kind name as `.kind`; a DatError also the file id it is about as `.id`
// (None when it concerns no one file). A failure the operating system reported is also the matching
// OSError subclass, with errno, strerror and filename; a damaged file is DamagedFileError; a missing
// id is MissingFileError, also a KeyError.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "fenwhistle_dat/decode_error.hpp"
#include "fenwhistle_dat/error.hpp"

namespace fenwhistle_dat::python {

/// Text from the library as a str: UTF-8, with any byte that is not (a path's, say) kept as a lone
/// surrogate, as os.fsdecode does.
pybind11::str library_text(const std::string& value);

/// Creates Error, DatError, DecodeError, DamagedFileError, MissingFileError and the OS-backed DatError classes and adds
/// them to `module`.
void register_errors(pybind11::module_& module);

/// Raises DatError, or the OS-backed subclass for the error's errno when the operating system
/// reported it, or DamagedFileError (with `.report`, the report's line) for Damaged; str() is
/// error_message(error, archive[, id]), `.debug` is debug_string(error), `.id` is `id` or else the
/// id the error names (None when neither). `archive` is the archive the failure concerns (empty when
/// none; it is also the filename of an OS error that names no path of its own) and `id` the file
/// being fetched, if any.
[[noreturn]] void raise_dat_error(const DatError& error, const std::filesystem::path& archive = {},
                                  std::optional<std::uint32_t> id = std::nullopt);

/// Raises the DatError of a failed write of the archive `path` as raise_dat_error does, with the
/// sentence the tool prints for it: `"<path>" already exists; not replacing it` when it refused to
/// replace a file, else `cannot write "<path>": <reason>` (the operating system's words when it
/// reported the failure).
[[noreturn]] void raise_write_error(const DatError& error, const std::filesystem::path& path);

/// Unwraps a DatError result (raising it) once the GIL is held again.
template <class T>
T value_or_raise(std::expected<T, DatError>&& result, const std::filesystem::path& archive = {},
                 std::optional<std::uint32_t> id = std::nullopt) {
  if (!result) raise_dat_error(result.error(), archive, id);
  return std::move(*result);
}

/// Raises DecodeError: `.kind` is the name of the I/O error's kind, str() is error_message(error),
/// `.debug` is to_string(error).
[[noreturn]] void raise_decode_error(const DecodeError& error);

}  // namespace fenwhistle_dat::python
