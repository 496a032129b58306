/*
 * Implements ML-KEM-768 key generation, encapsulation, and decapsulation with implicit rejection
 * on top of the PKE routines in kem_core, instantiated with Params<3, 10, 4>. The decapsulation
 * key is laid out as dk_pke || ek || H(ek) || z; the offsets here and the static_asserts tie that
 * layout to the header's constants. The split encapsulation works in two calls.
 * EncapsulateFirstStep derives K and the coins from the header, writes ciphertext part 1, and
 * saves r-hat, e2 and m in the state. EncapsulateSecondStep reloads that state and writes part 2
 * from the vector, which should first pass VectorMatchesHeader.
 */
#include "crypto/mlkem768.h"

#include <cstring>

#include "crypto/kem_core.h"

namespace velmo::crypto::mlkem768 {
namespace {

using P = kem::Params<3, 10, 4>;
using lattice::Poly;
// If the published sizes and the ones Params derives ever disagree, the build fails instead of
// buffers being sized wrongly.
static_assert(P::kPublicKeyBytes == kEncapsulationKeyBytes);
static_assert(P::kSecretKeyBytes == kDecapsulationKeyBytes);
static_assert(P::kCiphertextBytes == kCiphertextBytes);
static_assert(P::kCiphertext1Bytes == kCiphertext1Bytes);
static_assert(P::kCiphertext2Bytes == kCiphertext2Bytes);
static_assert(P::kVectorBytes == kVectorBytes);
// ek is the vector followed by rho, so inside dk rho starts at 1152 + 1152 = 2304 and H(ek)
// follows it at 2336, making the 64 bytes at 2304 exactly the header.
static_assert(kHeaderOffsetInDk == P::kSecretKeyPkeBytes + P::kVectorBytes);
// Four polynomials of 256 two-byte coefficients (512 bytes each) plus m: 4 * 512 + 32 = 2080.
static_assert(kEncapsulationStateBytes == (P::kK + 1) * 512 + kMessageBytes);

// 1152 + 1184 = 2336 for H(ek), then z at 2368, ending at 2400, the dk size.
constexpr size_t kHashOffsetInDk =
    P::kSecretKeyPkeBytes + kEncapsulationKeyBytes;
constexpr size_t kZOffsetInDk = kHashOffsetInDk + 32;

// G(a || b) = SHA3-512, split into its two halves.
void G(uint8_t first[32], uint8_t second[32], ByteView a, ByteView b) {
  Sha3_512Hasher g;
  g.Absorb(a);
  g.Absorb(b);
  SecretArray<64> out;
  g.Squeeze(out.bytes);
  std::memcpy(first, out.data(), 32);
  std::memcpy(second, out.data() + 32, 32);
}

void StorePoly16(uint8_t* out, const Poly& p) {
  for (int i = 0; i < lattice::kN; ++i) {
    out[2 * i] = static_cast<uint8_t>(p.c[i]);
    out[2 * i + 1] = static_cast<uint8_t>(static_cast<uint16_t>(p.c[i]) >> 8);
  }
}

// Reads 16-bit values and reduces them modulo q, so a damaged state still
// keeps the arithmetic within its bounds.
void LoadPoly16(Poly* p, const uint8_t* in) {
  for (int i = 0; i < lattice::kN; ++i) {
    // Any 16-bit value is accepted; the reduction keeps the coefficient in [0, q).
    uint32_t v = in[2 * i] | uint32_t{in[2 * i + 1]} << 8;
    p->c[i] = static_cast<int16_t>(v % lattice::kQ);
  }
}

bool VectorIsCanonical(const uint8_t* vector) {
  bool ok = true;
  // Every polynomial is checked; there is no early exit on a failure.
  for (int i = 0; i < P::kK; ++i)
    ok &= lattice::IsCanonical12(vector + i * P::kPolyBytes);
  return ok;
}

}  // namespace

std::optional<KeyPair> KeyGen(ByteView seed) {
  if (seed.size() != kSeedBytes) return std::nullopt;
  KeyPair kp;
  // (rho, sigma) = G(d || k), with k = 3 the rank.
  SecretArray<32> rho, sigma;
  const uint8_t rank = P::kK;
  // The seed's first 32 bytes are d. The rank byte is appended to d before hashing.
  G(rho.data(), sigma.data(), seed.first(32), ByteView(&rank, 1));
  uint8_t* dk = kp.dk.data();
  kem::PkeKeyGen<P>(kp.ek.data(), dk, rho.data(), sigma.data());
  // Fills the rest of dk after dk_pke: ek, then H(ek), then z, which is the seed's second half.
  std::memcpy(dk + P::kSecretKeyPkeBytes, kp.ek.data(), kEncapsulationKeyBytes);
  auto h = Sha3_256(kp.ek);
  std::memcpy(dk + kHashOffsetInDk, h.data(), 32);
  std::memcpy(dk + kZOffsetInDk, seed.data() + 32, 32);
  return kp;
}

KeyPair GenerateKeyPair(Rng& rng) {
  SecretArray<kSeedBytes> seed;
  rng.Fill(seed.bytes);
  // KeyGen fails only on a seed of the wrong length, and this one has kSeedBytes, so the optional
  // always holds a value.
  return *KeyGen(seed);
}

bool CheckEncapsulationKey(ByteView ek) {
  return ek.size() == kEncapsulationKeyBytes && VectorIsCanonical(ek.data());
}

bool CheckDecapsulationKey(ByteView dk) {
  if (dk.size() != kDecapsulationKeyBytes) return false;
  auto h = Sha3_256(dk.subspan(P::kSecretKeyPkeBytes, kEncapsulationKeyBytes));
  return std::memcmp(h.data(), dk.data() + kHashOffsetInDk, 32) == 0;
}

std::optional<Encapsulation> Encapsulate(ByteView ek, ByteView m) {
  if (!CheckEncapsulationKey(ek) || m.size() != kMessageBytes) {
    return std::nullopt;
  }
  Encapsulation out;
  auto h = Sha3_256(ek);
  SecretArray<32> coins;
  // (K, r) = G(m || H(ek))
  G(out.shared_secret.data(), coins.data(), m, h);
  kem::PkeEncrypt<P>(out.ciphertext.data(), ek.data(), m.data(), coins.data());
  return out;
}

std::optional<SharedSecret> Decapsulate(ByteView dk, ByteView ciphertext) {
  if (!CheckDecapsulationKey(dk) || ciphertext.size() != kCiphertextBytes) {
    return std::nullopt;
  }
  const uint8_t* ek = dk.data() + P::kSecretKeyPkeBytes;
  SecretArray<32> m;
  kem::PkeDecrypt<P>(m.data(), dk.data(), ciphertext.data());
  // (K', r') = G(m' || h)
  SharedSecret key;
  SecretArray<32> coins;
  // Uses the stored H(ek); CheckDecapsulationKey has already confirmed it matches the embedded ek.
  G(key.data(), coins.data(), m, dk.subspan(kHashOffsetInDk, 32));
  // K-bar = J(z || c)
  SharedSecret rejection;
  Shake256 j;
  j.Absorb(dk.subspan(kZOffsetInDk, 32));
  j.Absorb(ciphertext);
  // J(z || c) is computed for every ciphertext, so the work done does not depend on whether the
  // ciphertext passes.
  j.Squeeze(rejection.bytes);
  Ciphertext again;
  kem::PkeEncrypt<P>(again.data(), ek, m.data(), coins.data());
  const uint8_t differs =
      kem::CtDiffers(again.data(), ciphertext.data(), kCiphertextBytes);
  // The re-encryption of a rejected ciphertext depends on the secret key.
  secure_wipe(again.data(), again.size());
  // The choice between K' and J(z || c) goes through CtSelect on the differs flag rather than
  // through a branch.
  kem::CtSelect(key.data(), rejection.data(), kSharedSecretBytes, differs);
  return key;
}

Header HeaderOf(const EncapsulationKey& ek) {
  Header header;
  // Bytes 1152 to 1183 of ek are rho.
  std::memcpy(header.data(), ek.data() + kVectorBytes, 32);
  auto h = Sha3_256(ek);
  std::memcpy(header.data() + 32, h.data(), 32);
  return header;
}

std::span<const uint8_t, kVectorBytes> VectorOf(const EncapsulationKey& ek) {
  // The view points into `ek`, so it is valid only while `ek` lives.
  return std::span<const uint8_t, kVectorBytes>(ek.data(), kVectorBytes);
}

std::optional<FirstStep> EncapsulateFirstStep(ByteView header, ByteView m) {
  if (header.size() != kHeaderBytes || m.size() != kMessageBytes) {
    return std::nullopt;
  }
  FirstStep out;
  SecretArray<32> coins;
  // (K, r) = G(m || H(ek)), H(ek) being the header's second half.
  G(out.shared_secret.data(), coins.data(), m, header.subspan(32, 32));
  kem::SecretPolys<P::kK + 1> noise;  // r-hat, then e2
  // Only rho, the header's first half, is read from the header here. The routine leaves r-hat in
  // noise[0..2] and e2 in noise[3].
  kem::PkeEncryptU<P>(out.ciphertext1.data(), noise.p, &noise[P::kK],
                      header.data(), coins.data());
  uint8_t* state = out.state.data();
  for (int i = 0; i <= P::kK; ++i) {
    // Moves each value into [0, q) so it fits the state's unsigned 16-bit format.
    lattice::Canonical(&noise[i]);  // r-hat is reduced, e2 is in [-2, 2]
    StorePoly16(state + 512 * i, noise[i]);
  }
  // m sits after the four polynomials, at offset 2048.
  std::memcpy(state + 512 * (P::kK + 1), m.data(), kMessageBytes);
  return out;
}

std::optional<Ciphertext2> EncapsulateSecondStep(ByteView state,
                                                 ByteView vector) {
  if (state.size() != kEncapsulationStateBytes ||
      vector.size() != kVectorBytes) {
    return std::nullopt;
  }
  kem::SecretPolys<P::kK + 1> noise;
  for (int i = 0; i <= P::kK; ++i)
    LoadPoly16(&noise[i], state.data() + 512 * i);
  Ciphertext2 out;
  kem::PkeEncryptV<P>(out.data(), vector.data(), noise.p, &noise[P::kK],
                      state.data() + 512 * (P::kK + 1));
  return out;
}

bool VectorMatchesHeader(ByteView vector, ByteView header) {
  if (vector.size() != kVectorBytes || header.size() != kHeaderBytes) {
    return false;
  }
  Sha3_256Hasher h;
  h.Absorb(vector);
  // The digest is H(vector || rho), which is H(ek) because ek is the vector followed by rho.
  h.Absorb(header.first(32));
  std::array<uint8_t, 32> digest;
  h.Squeeze(digest);
  return VectorIsCanonical(vector.data()) &&
         std::memcmp(digest.data(), header.data() + 32, 32) == 0;
}

}  // namespace velmo::crypto::mlkem768
