// Heap use as the benchmarks see it. Linking this library replaces the
// process's operator new, so every allocation made through it is counted;
// malloc calls of C libraries (OpenSSL, libsodium) are not.
#pragma once

#include <cstdint>

namespace velmo::bench {

// Allocations and bytes handed out by operator new since the process began.
uint64_t HeapAllocations();
uint64_t HeapBytes();

}  // namespace velmo::bench
