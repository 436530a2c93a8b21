#pragma once

// Moving bytes between Python objects and the library: a held view of any bytes-like input, and
// the copy of a C++ result into a new bytes object.

#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>

#include "errors.hpp"
#include "fenwhistle_dat/bytes.hpp"

namespace fenwhistle_dat::python {

/// The bytes of any object that exports a contiguous buffer, held (and so kept from resizing) for
/// as long as this view lives; safe to read with the GIL released.
class InputBuffer {
 public:
  explicit InputBuffer(const pybind11::buffer& object) {
    if (PyObject_GetBuffer(object.ptr(), &view_, PyBUF_SIMPLE) != 0) throw pybind11::error_already_set();
  }
  InputBuffer(const InputBuffer&) = delete;
  InputBuffer& operator=(const InputBuffer&) = delete;
  ~InputBuffer() { PyBuffer_Release(&view_); }

  [[nodiscard]] std::span<const std::byte> bytes() const {
    return {static_cast<const std::byte*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

/// A new bytes object holding a copy of `data` (needs the GIL).
inline pybind11::bytes to_bytes(const Bytes& data) {
  return pybind11::bytes(reinterpret_cast<const char*>(data.data()), data.size());
}

/// The content `fill` (called without the GIL) leaves in a C++ buffer, copied once into a new bytes
/// object. The buffer is kept per thread, so a loop allocates it only when a result is larger than
/// any before; one that grew past 4 MiB for a rare large result is released afterwards. A failure
/// raises DatError about `archive` (and file `id`, if given).
template <class Fill>
pybind11::bytes through_thread_buffer(Fill&& fill, const std::filesystem::path& archive = {},
                                      std::optional<std::uint32_t> id = std::nullopt) {
  constexpr std::size_t kKeptCapacity = 4 * 1024 * 1024;
  thread_local Bytes buffer;
  auto filled = [&] {
    pybind11::gil_scoped_release release;
    return fill(buffer);
  }();
  std::optional<pybind11::bytes> result;
  if (filled) result = to_bytes(buffer);
  if (buffer.capacity() > kKeptCapacity) Bytes().swap(buffer);
  if (!filled) raise_dat_error(filled.error(), archive, id);
  return std::move(*result);
}

}  // namespace fenwhistle_dat::python
