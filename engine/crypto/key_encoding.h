// The byte encodings of keys inside records and messages, and their read
// errors (texts in failure/error.cc) as peers and the Dart side see them.
//   X25519 public key     0x05 || 32 bytes   (bytes after the 33rd ignored)
//   X25519 private key    32 bytes, clamped on reading
//   Kyber-1024 public key 0x08 || 1568 bytes (exactly)
//   Kyber-1024 secret key 0x08 || 3168 bytes (exactly)
//   Kyber-1024 ciphertext 0x08 || 1568 bytes (exactly)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/kyber1024.h"
#include "crypto/secure_bytes.h"
#include "crypto/x25519.h"
#include "failure/error.h"
#include "failure/result.h"

namespace velmo::crypto {

constexpr uint8_t kKyber1024KeyType = 0x08;
constexpr size_t kEncodedKyberPublicKeyBytes = 1 + kyber1024::kPublicKeyBytes;
constexpr size_t kEncodedKyberSecretKeyBytes = 1 + kyber1024::kSecretKeyBytes;
constexpr size_t kEncodedKyberCiphertextBytes = 1 + kyber1024::kCiphertextBytes;

// Read failures are the engine's one kind of failure; their codes are the
// session layer's numbers for them (9, 10, 11, 30, 32, 33).
using KeyErrorCode = failure::ErrorCode;
using KeyError = failure::Error;
template <class T>
using KeyResult = failure::Result<T>;

// Readers. Lengths in the texts are those of the whole string given.
KeyResult<PublicKey> ReadPublicKey(ByteView encoded);
KeyResult<PrivateKey> ReadPrivateKey(ByteView bytes);
KeyResult<kyber1024::PublicKey> ReadKyberPublicKey(ByteView encoded);
KeyResult<kyber1024::SecretKey> ReadKyberSecretKey(ByteView encoded);
KeyResult<kyber1024::Ciphertext> ReadKyberCiphertext(ByteView encoded);

// Writers: the type byte, then the key. (X25519: PublicKey::Encode; the
// private key is stored as PrivateKey::bytes.)
Bytes EncodeKyberPublicKey(const kyber1024::PublicKey& key);
SecretBytes EncodeKyberSecretKey(const kyber1024::SecretKey& key);
Bytes EncodeKyberCiphertext(const kyber1024::Ciphertext& ciphertext);

}  // namespace velmo::crypto
