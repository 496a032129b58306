// Kyber ciphertexts and public keys from peers, and secret keys from the
// application's records, which may be damaged: decapsulation and
// encapsulation take any bytes without faulting; honest round trips agree.
//
// Input: 64-byte key seed, 32 random bytes, a damage count n (at most 16),
// n damages of 3 bytes (big-endian position, XOR mask) applied to the
// secret key, then the bytes used as ciphertext, public key and secret key.
#include <algorithm>
#include <cstring>

#include "crypto/kyber1024.h"

using namespace velmo::crypto;
using namespace velmo::crypto::kyber1024;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 64 + 32 + 1) return 0;
  KeyPair kp = KeyPairFromSeed(std::span<const uint8_t, 64>(data, 64));
  std::span<const uint8_t, 32> random(data + 64, 32);
  const size_t damages = std::min<size_t>(data[96] & 15, (size - 97) / 3);
  ByteView damage(data + 97, damages * 3);
  ByteView rest(data + 97 + damage.size(), size - 97 - damage.size());

  Ciphertext ct{};
  std::memcpy(ct.data(), rest.data(), std::min(rest.size(), ct.size()));
  (void)Decapsulate(kp.secret_key, ct);
  PublicKey pk{};
  std::memcpy(pk.data(), rest.data(), std::min(rest.size(), pk.size()));
  (void)Encapsulate(pk, random);

  Encapsulation enc = Encapsulate(kp.public_key, random);
  if (!ct_equal(Decapsulate(kp.secret_key, enc.ciphertext),
                enc.shared_secret)) {
    __builtin_trap();
  }

  // A stored secret key with some bytes changed, and one made of input bytes.
  SecretKey damaged = kp.secret_key;
  for (size_t i = 0; i < damage.size(); i += 3) {
    const size_t at = (size_t{damage[i]} << 8 | damage[i + 1]) % damaged.size();
    damaged.data()[at] ^= damage[i + 2];
  }
  (void)Decapsulate(damaged, enc.ciphertext);
  (void)Decapsulate(damaged, ct);
  SecretKey arbitrary;
  std::memset(arbitrary.data(), 0, arbitrary.size());
  std::memcpy(arbitrary.data(), rest.data(),
              std::min(rest.size(), arbitrary.size()));
  (void)Decapsulate(arbitrary, ct);
  return 0;
}
