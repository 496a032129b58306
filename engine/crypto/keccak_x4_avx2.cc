// Four Keccak-f[1600] permutations at once, one per 64-bit lane of a
// 256-bit vector, for the many independent SHAKE instances of matrix
// expansion and noise sampling. Built with AVX2 enabled and called only
// when the CPU has it (keccak_x4.h). It includes no header with inline
// functions of external linkage, whose copies compiled here could be the
// ones the linker keeps; the rounds' header gives its own internal linkage.
#include <cstdint>

#include "crypto/keccak_rounds.h"

namespace velmo::crypto::internal {
namespace {

typedef uint64_t V __attribute__((vector_size(32), may_alias));

}  // namespace

void KeccakF1600x4Avx2(uint64_t state[25 * 4]);

void KeccakF1600x4Avx2(uint64_t state[25 * 4]) {
  KeccakF1600Rounds(reinterpret_cast<V*>(state));
}

}  // namespace velmo::crypto::internal
