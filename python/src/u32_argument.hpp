#pragma once

// The one check that a Python argument is an unsigned 32-bit value (a file id, an offset, a size, a
// header field): an int or any object with __index__ (numpy integers), never a bool, from 0 to
// 0xFFFFFFFF.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace fenwhistle_dat::python {

/// What reading `value` as a u32 found.
struct U32Reading {
  enum class Problem { None, NotAnInteger, OutOfRange };
  Problem problem = Problem::None;
  std::uint32_t value = 0;
};

/// Reads `value` as a u32 without raising (any error Python set on the way is cleared).
[[nodiscard]] U32Reading read_u32(PyObject* value);

/// `value` as a u32, or nullopt when it is no integer or out of range: for lookups, where such a key
/// is simply absent.
[[nodiscard]] std::optional<std::uint32_t> u32_or_nothing(PyObject* value);

/// `value` as a function's argument: its u32, or TypeError "<what> must be an int from 0 to
/// 0xFFFFFFFF" when it is no integer or out of range.
[[nodiscard]] std::uint32_t u32_argument(PyObject* value, std::string_view what);

}  // namespace fenwhistle_dat::python
