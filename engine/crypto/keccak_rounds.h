// The Keccak-f[1600] rounds, written once for any lane type with ^, &, ~ and
// shifts by a count: uint64_t in the one-way permutation (keccak_f1600.cc),
// a vector of four uint64_t in the four-way one (keccak_x4_avx2.cc).
// Internal to the crypto layer.
//
// Everything here has internal linkage, so each including file compiles its
// own copy with its own instruction set: the AVX2 file may include this
// header without the linker ever picking an AVX2-built copy of a shared
// inline function for code that runs on a CPU without AVX2. It includes
// nothing but <cstdint> for the same reason.
#pragma once

#include <cstdint>

namespace velmo::crypto::internal {
namespace {

constexpr uint64_t kKeccakRoundConstants[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL,
    0x8000000080008000ULL, 0x000000000000808bULL, 0x0000000080000001ULL,
    0x8000000080008081ULL, 0x8000000000008009ULL, 0x000000000000008aULL,
    0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL,
    0x8000000000008003ULL, 0x8000000000008002ULL, 0x8000000000000080ULL,
    0x000000000000800aULL, 0x800000008000000aULL, 0x8000000080008081ULL,
    0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL,
};

// The 25 lanes by name: five rows (b, g, k, m, s) of five columns (a, e, i,
// o, u). Lane b.a is lane 0 of the state, b.e lane 1, ..., s.u lane 24.
template <class Lane>
struct KeccakRow {
  Lane a, e, i, o, u;
};
template <class Lane>
struct KeccakLanes {
  KeccakRow<Lane> b, g, k, m, s;
};

// n is 1 to 63, so neither shift is by the full width. The compiler makes a
// rotation of it for uint64_t; AVX2, without a 64-bit rotation, keeps the
// two shifts.
template <class Lane>
[[gnu::always_inline]] inline Lane KeccakRotl(Lane v, int n) {
  return (v << n) | (v >> (64 - n));
}

// Chi on one row, from its five lanes after theta, rho and pi.
template <class Lane>
[[gnu::always_inline]] inline KeccakRow<Lane> KeccakChi(
    const KeccakRow<Lane>& r) {
  return {r.a ^ (~r.e & r.i), r.e ^ (~r.i & r.o), r.i ^ (~r.o & r.u),
          r.o ^ (~r.u & r.a), r.u ^ (~r.a & r.e)};
}

// One round from `a` into `e`: theta; rho and pi, which pick each row's
// lanes with their rotations (braced, so they are computed in order);
// chi; and iota with `rc`.
template <class Lane>
[[gnu::always_inline]] inline void KeccakRound(const KeccakLanes<Lane>& a,
                                               KeccakLanes<Lane>& e,
                                               uint64_t rc) {
  const Lane Ca = a.b.a ^ a.g.a ^ a.k.a ^ a.m.a ^ a.s.a;
  const Lane Ce = a.b.e ^ a.g.e ^ a.k.e ^ a.m.e ^ a.s.e;
  const Lane Ci = a.b.i ^ a.g.i ^ a.k.i ^ a.m.i ^ a.s.i;
  const Lane Co = a.b.o ^ a.g.o ^ a.k.o ^ a.m.o ^ a.s.o;
  const Lane Cu = a.b.u ^ a.g.u ^ a.k.u ^ a.m.u ^ a.s.u;
  const Lane Da = Cu ^ KeccakRotl(Ce, 1);
  const Lane De = Ca ^ KeccakRotl(Ci, 1);
  const Lane Di = Ce ^ KeccakRotl(Co, 1);
  const Lane Do = Ci ^ KeccakRotl(Cu, 1);
  const Lane Du = Co ^ KeccakRotl(Ca, 1);

  e.b = KeccakChi<Lane>({a.b.a ^ Da, KeccakRotl(a.g.e ^ De, 44),
                         KeccakRotl(a.k.i ^ Di, 43), KeccakRotl(a.m.o ^ Do, 21),
                         KeccakRotl(a.s.u ^ Du, 14)});
  e.b.a ^= rc;
  e.g = KeccakChi<Lane>({KeccakRotl(a.b.o ^ Do, 28), KeccakRotl(a.g.u ^ Du, 20),
                         KeccakRotl(a.k.a ^ Da, 3), KeccakRotl(a.m.e ^ De, 45),
                         KeccakRotl(a.s.i ^ Di, 61)});
  e.k = KeccakChi<Lane>({KeccakRotl(a.b.e ^ De, 1), KeccakRotl(a.g.i ^ Di, 6),
                         KeccakRotl(a.k.o ^ Do, 25), KeccakRotl(a.m.u ^ Du, 8),
                         KeccakRotl(a.s.a ^ Da, 18)});
  e.m = KeccakChi<Lane>({KeccakRotl(a.b.u ^ Du, 27), KeccakRotl(a.g.a ^ Da, 36),
                         KeccakRotl(a.k.e ^ De, 10), KeccakRotl(a.m.i ^ Di, 15),
                         KeccakRotl(a.s.o ^ Do, 56)});
  e.s = KeccakChi<Lane>({KeccakRotl(a.b.i ^ Di, 62), KeccakRotl(a.g.o ^ Do, 55),
                         KeccakRotl(a.k.u ^ Du, 39), KeccakRotl(a.m.a ^ Da, 41),
                         KeccakRotl(a.s.e ^ De, 2)});
}

// The 24 rounds over s[0..24]. Two per iteration, from one copy of the
// named lanes into the other and back, so the compiler can keep the state
// in registers without copying it between rounds.
template <class Lane>
[[gnu::always_inline]] inline void KeccakF1600Rounds(Lane* s) {
  KeccakLanes<Lane> a{{s[0], s[1], s[2], s[3], s[4]},
                      {s[5], s[6], s[7], s[8], s[9]},
                      {s[10], s[11], s[12], s[13], s[14]},
                      {s[15], s[16], s[17], s[18], s[19]},
                      {s[20], s[21], s[22], s[23], s[24]}};
  KeccakLanes<Lane> e;
  for (int i = 0; i < 24; i += 2) {
    KeccakRound(a, e, kKeccakRoundConstants[i]);
    KeccakRound(e, a, kKeccakRoundConstants[i + 1]);
  }
  const KeccakRow<Lane>* rows[5] = {&a.b, &a.g, &a.k, &a.m, &a.s};
  int n = 0;
  for (const KeccakRow<Lane>* r : rows) {
    s[n++] = r->a;
    s[n++] = r->e;
    s[n++] = r->i;
    s[n++] = r->o;
    s[n++] = r->u;
  }
}

}  // namespace
}  // namespace velmo::crypto::internal
