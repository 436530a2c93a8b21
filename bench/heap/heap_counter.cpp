// Replaces every form of the global operator new and delete in this executable only.

#include "heap/heap_counter.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

namespace fenwhistle_bench::heap {
namespace {

// One thread allocates while a measurement runs; plain counters suffice.
std::size_t g_current = 0;
// Never below g_current: counted raises it whenever the live total passes it, and reset_peak sets
// the two equal.
std::size_t g_peak = 0;

// Adds a fresh block to the live total and hands the pointer back. A null from a failed allocation
// passes through uncounted, so the callers can test for it afterwards.
void* counted(void* p) {
  if (p != nullptr) {
    g_current += ::malloc_usable_size(p);
    if (g_current > g_peak) g_peak = g_current;
  }
  return p;
}

void release(void* p) {
  if (p == nullptr) return;
  // The size must be read before the free, while the block is still valid. Asking malloc for it,
  // as counted does, makes the subtraction match what was added.
  g_current -= ::malloc_usable_size(p);
  std::free(p);
}

void* allocate(std::size_t size) {
  // operator new must return a non-null pointer even for zero bytes, while malloc(0) may return
  // null, which would look like a failure here. So zero becomes one byte.
  void* p = counted(std::malloc(size == 0 ? 1 : size));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocate_aligned(std::size_t size, std::align_val_t align) {
  const auto alignment = static_cast<std::size_t>(align);
  // Rounds up to a multiple of the alignment, as aligned_alloc is specified to take: 100 bytes at
  // alignment 64 give 163 / 64 * 64 = 128. A size of 0 stays 0, and the next line then asks for
  // one full alignment unit.
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  void* p = counted(std::aligned_alloc(alignment, rounded == 0 ? alignment : rounded));
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

}  // namespace

std::size_t current_bytes() { return g_current; }
std::size_t peak_bytes() { return g_peak; }
// Drops the peak to the live bytes, not to zero, since blocks still held count towards any later
// peak.
void reset_peak() { g_peak = g_current; }

}  // namespace fenwhistle_bench::heap

namespace heap = fenwhistle_bench::heap;

void* operator new(std::size_t size) { return heap::allocate(size); }
void* operator new[](std::size_t size) { return heap::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The function is noexcept, so a bad_alloc that got out would end the program; it becomes the
  // null these forms promise.
  try {
    return heap::allocate(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void* operator new(std::size_t size, std::align_val_t align) { return heap::allocate_aligned(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return heap::allocate_aligned(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  try {
    return heap::allocate_aligned(size, align);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t& tag) noexcept {
  return operator new(size, align, tag);
}

// Every delete form ends in release, because free takes blocks from both malloc and aligned_alloc.
// The size and alignment arguments are not needed.
void operator delete(void* p) noexcept { heap::release(p); }
void operator delete[](void* p) noexcept { heap::release(p); }
void operator delete(void* p, std::size_t) noexcept { heap::release(p); }
void operator delete[](void* p, std::size_t) noexcept { heap::release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { heap::release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { heap::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { heap::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { heap::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { heap::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { heap::release(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { heap::release(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { heap::release(p); }
