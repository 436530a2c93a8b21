#pragma once

// The byte buffer every reader fills and every writer produces.

#include <algorithm>
#include <concepts>
#include <cstddef>
#include <memory>
#include <new>
#include <ranges>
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

/// A contiguous range whose elements are std::byte.
template <class R>
concept ContiguousBytes = std::ranges::contiguous_range<R> && std::ranges::sized_range<R> &&
                    std::same_as<std::remove_cv_t<std::ranges::range_value_t<R>>, std::byte>;

/// A buffer a reader can fill other than Bytes: contiguous, resizable, of std::byte, char or unsigned
/// char (std::vector<std::byte>, std::vector<unsigned char>, std::string, ...).
template <class C>
concept ResizableByteBuffer =
    !std::same_as<std::remove_cv_t<C>, Bytes> && std::ranges::contiguous_range<C> && std::ranges::sized_range<C> &&
    (std::same_as<std::ranges::range_value_t<C>, std::byte> || std::same_as<std::ranges::range_value_t<C>, char> ||
     std::same_as<std::ranges::range_value_t<C>, unsigned char>) &&
    requires(C& c, std::size_t n) {
      c.resize(n);
      c.clear();
    };

/// Bytes equal any contiguous range of std::byte holding the same bytes in the same order
/// (std::vector<std::byte>, std::array, std::span, ...). Bytes with Bytes compare as vectors.
template <ContiguousBytes R>
  requires(!std::same_as<std::remove_cvref_t<R>, Bytes>)
[[nodiscard]] bool operator==(const Bytes& bytes, const R& other) {
  return std::ranges::equal(bytes, other);
}

}  // namespace fenwhistle_dat
