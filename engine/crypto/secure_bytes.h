// Byte buffers for key material: wiped when freed, compared in constant time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace velmo::crypto {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// Zeroes memory in a way the optimiser may not drop.
inline void secure_wipe(void* data, size_t size) noexcept {
  if (size == 0) return;
  // Inlined into a variant's destructor, gcc pairs a wipe with the storage of
  // an alternative that is not the live one and warns of an overflow; an
  // empty asm hides which object the pointer came from and costs nothing.
  asm("" : "+r"(data));
  // A small wipe of known size becomes a few stores; any other is a call
  // to memset, which gcc would otherwise inline as a slow `rep stos`.
  if (!(__builtin_constant_p(size) && size <= 64)) asm("" : "+r"(size));
  std::memset(data, 0, size);
  // What explicit_bzero does: the asm may read the bytes, so the stores
  // cannot be dropped as dead.
  asm volatile("" : : "r"(data) : "memory");
}

// Constant-time equality of two equal-length buffers; the time depends only on
// the length, never on where the first difference is.
inline bool ct_equal(const uint8_t* a, const uint8_t* b, size_t size) noexcept {
  // Eight bytes a step. The empty asm after each step hides the running
  // difference from the optimiser, so it cannot learn that the result is
  // settled and stop early; a volatile byte did the same at a memory round
  // trip per byte, which cost key comparisons more than the keys' reading.
  uint64_t diff = 0;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    diff |= x ^ y;
    asm("" : "+r"(diff));
  }
  for (; i < size; ++i) {
    diff |= static_cast<uint64_t>(a[i] ^ b[i]);
    asm("" : "+r"(diff));
  }
  return diff == 0;
}

inline bool ct_equal(ByteView a, ByteView b) noexcept {
  return a.size() == b.size() && ct_equal(a.data(), b.data(), a.size());
}

// Constructing an element from Unfilled leaves it as the allocation found it:
// for a buffer that is written whole before it is read, where zeroing it
// first would only be a second pass over it (see UnfilledSecretBytes).
struct Unfilled {};

// Allocator that wipes every block before handing it back, so secrets held in
// containers do not linger in freed heap memory (including after reallocation).
template <class T>
struct WipingAllocator {
  using value_type = T;
  WipingAllocator() noexcept = default;
  template <class U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>{}.allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    secure_wipe(p, n * sizeof(T));
    std::allocator<T>{}.deallocate(p, n);
  }
  template <class U>
  void construct(U* p, Unfilled) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }
  template <class U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

using SecretBytes = std::vector<uint8_t, WipingAllocator<uint8_t>>;

// A secret buffer of `n` bytes whose contents are left as allocated; the
// caller must write every byte before any is read. It is wiped on release
// like any other.
inline SecretBytes UnfilledSecretBytes(size_t n) {
  // A forward range of n Unfilled values: the vector sizes itself once from
  // the distance and constructs each byte from one, which writes nothing.
  struct Count {
    using iterator_category = std::forward_iterator_tag;
    using value_type = Unfilled;
    using difference_type = std::ptrdiff_t;
    using pointer = const Unfilled*;
    using reference = Unfilled;
    size_t i;
    Unfilled operator*() const noexcept { return {}; }
    Count& operator++() noexcept {
      ++i;
      return *this;
    }
    Count operator++(int) noexcept { return {i++}; }
    bool operator==(const Count&) const = default;
  };
  return SecretBytes(Count{0}, Count{n});
}

// Fixed-size secret, wiped on destruction.
template <size_t N>
struct SecretArray {
  uint8_t bytes[N] = {};
  SecretArray() = default;
  SecretArray(const SecretArray&) = default;
  SecretArray& operator=(const SecretArray&) = default;
  ~SecretArray() { secure_wipe(bytes, N); }
  uint8_t* data() noexcept { return bytes; }
  const uint8_t* data() const noexcept { return bytes; }
  static constexpr size_t size() noexcept { return N; }
  operator ByteView() const noexcept { return ByteView(bytes, N); }
  // For functions that take a fixed-size input.
  operator std::span<const uint8_t, N>() const noexcept {
    return std::span<const uint8_t, N>(bytes);
  }
};

}  // namespace velmo::crypto
