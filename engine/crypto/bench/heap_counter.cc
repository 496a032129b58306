/*
 * Replaces the global operator new and delete to count, in relaxed atomics, each allocation and
 * its requested bytes; HeapAllocations and HeapBytes read the running totals.
 */
#include "heap_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {
std::atomic<uint64_t> g_allocations{0};
std::atomic<uint64_t> g_bytes{0};
}  // namespace

void* operator new(size_t n) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  g_bytes.fetch_add(n, std::memory_order_relaxed);
  // The request is counted before malloc; a zero-byte request gets one byte so it still yields a
  // distinct pointer.
  if (void* p = std::malloc(n == 0 ? 1 : n)) {
    return p;
  }
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace velmo::bench {

uint64_t HeapAllocations() {
  return g_allocations.load(std::memory_order_relaxed);
}

uint64_t HeapBytes() {
  return g_bytes.load(std::memory_order_relaxed);
}

}  // namespace velmo::bench
