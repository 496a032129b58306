/*
 * Runs the one-way Keccak-f[1600] permutation over 25 uint64_t lanes using the shared round
 * template.
 */
#include <bit>

#include "crypto/keccak.h"
#include "crypto/keccak_rounds.h"

namespace velmo::crypto {

static_assert(std::endian::native == std::endian::little,
              "the sponge reads lanes as little-endian words");

void KeccakF1600(uint64_t s[25]) {
  internal::KeccakF1600Rounds(s);
}

}  // namespace velmo::crypto
