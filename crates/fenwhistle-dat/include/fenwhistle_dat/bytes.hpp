#pragma once

// The byte buffer every reader fills and every writer produces.

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace fenwhistle_dat {

/// std::allocator, except that an element added without a value (`Bytes(n)`, `resize(n)`) is left
/// unset instead of zeroed. A buffer that is about to be overwritten (a decoder's output, a read's
/// destination) is then written once, not twice: zeroing 16 MiB costs about as much as copying it.
/// Elements added with a value are constructed from it as usual.
template <class T>
struct UninitializedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitializedAllocator<U>;
  };

  UninitializedAllocator() noexcept = default;
  template <class U>
  UninitializedAllocator(const UninitializedAllocator<U>& /*other*/) noexcept {}  // NOLINT: implicit, as std::allocator

  // Only the no-value form is declared: construction from a value goes through std::allocator_traits,
  // which builds the element from it as std::allocator does.
  template <class U>
  void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
    ::new (static_cast<void*>(p)) U;
  }
};

/// Bytes(n) and resize(n) leave the new bytes unset: pass std::byte{0} (Bytes(n, std::byte{0}),
/// resize(n, std::byte{0})) where zeros are meant.
using Bytes = std::vector<std::byte, UninitializedAllocator<std::byte>>;

}  // namespace fenwhistle_dat
