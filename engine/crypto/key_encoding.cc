/*
 * Parses and writes the type-tagged byte forms of X25519 and Kyber-1024 keys and ciphertexts. Each
 * tagged reader checks for empty input, then the type byte, then the length, and returns the first
 * failure as an error whose arguments carry the hex type byte or the given length and type name.
 * The Kyber readers share one template that copies the bytes after the tag into a fixed array.
 * Writers allocate one tag byte plus the key and copy the key after the tag.
 */
#include "crypto/key_encoding.h"

#include <cstdio>
#include <cstring>
#include <optional>

namespace velmo::crypto {
namespace {

constexpr const char kDjbName[] = "Djb";
constexpr const char kKyberName[] = "Kyber1024";

// Formats a byte as 0x followed by two lowercase hex digits, so 8 becomes 0x08. That is at most
// four characters plus the terminator, which fits the buffer.
std::string HexByte(uint8_t b) {
  char buf[8];
  std::snprintf(buf, sizeof(buf), "0x%02x", b);
  return buf;
}

KeyError NoType() {
  return failure::Make(KeyErrorCode::kNoKeyTypeIdentifier);
}

KeyError BadLength(KeyErrorCode code, size_t length, const char* type) {
  return failure::Make(code, {std::to_string(length), type});
}

// Reads 0x08 || exactly N bytes into `out`.
template <size_t N, class Out>
std::optional<KeyError> ReadKem(ByteView encoded,
                                KeyErrorCode length_code,
                                Out& out) {
  if (encoded.empty()) {
    return NoType();
  }
  if (encoded[0] != kKyber1024KeyType) {
    return failure::Make(KeyErrorCode::kBadKemKeyType, {HexByte(encoded[0])});
  }
  // The length must be exact, so a tag followed by extra or missing bytes fails. The error reports
  // the whole string's length, including the tag.
  if (encoded.size() != 1 + N) {
    return BadLength(length_code, encoded.size(), kKyberName);
  }
  std::memcpy(out.data(), encoded.data() + 1, N);
  return std::nullopt;
}

}  // namespace

KeyResult<PublicKey> ReadPublicKey(ByteView encoded) {
  if (encoded.empty()) {
    return NoType();
  }
  if (encoded[0] != kDjbKeyType) {
    return failure::Make(KeyErrorCode::kBadKeyType, {HexByte(encoded[0])});
  }
  // Only a minimum length is checked, so bytes beyond it are ignored.
  if (encoded.size() < kEncodedPublicKeyBytes) {
    return BadLength(KeyErrorCode::kBadKeyLength, encoded.size(), kDjbName);
  }
  return PublicKey(encoded.subspan<1, kX25519Bytes>());
}

KeyResult<PrivateKey> ReadPrivateKey(ByteView bytes) {
  // Private keys carry no type byte and must be exactly kX25519Bytes raw bytes.
  if (bytes.size() != kX25519Bytes) {
    return BadLength(KeyErrorCode::kBadKeyLength, bytes.size(), kDjbName);
  }
  return PrivateKey(bytes.first<kX25519Bytes>());
}

KeyResult<kyber1024::PublicKey> ReadKyberPublicKey(ByteView encoded) {
  kyber1024::PublicKey key;
  if (auto e = ReadKem<kyber1024::kPublicKeyBytes>(
          encoded, KeyErrorCode::kBadKemKeyLength, key)) {
    return *std::move(e);
  }
  return key;
}

KeyResult<kyber1024::SecretKey> ReadKyberSecretKey(ByteView encoded) {
  kyber1024::SecretKey key;
  if (auto e = ReadKem<kyber1024::kSecretKeyBytes>(
          encoded, KeyErrorCode::kBadKemKeyLength, key)) {
    return *std::move(e);
  }
  return key;
}

KeyResult<kyber1024::Ciphertext> ReadKyberCiphertext(ByteView encoded) {
  kyber1024::Ciphertext ct;
  if (auto e = ReadKem<kyber1024::kCiphertextBytes>(
          encoded, KeyErrorCode::kBadKemCiphertextLength, ct)) {
    return *std::move(e);
  }
  return ct;
}

Bytes EncodeKyberPublicKey(const kyber1024::PublicKey& key) {
  Bytes out(kEncodedKyberPublicKeyBytes);
  out[0] = kKyber1024KeyType;
  std::memcpy(out.data() + 1, key.data(), key.size());
  return out;
}

SecretBytes EncodeKyberSecretKey(const kyber1024::SecretKey& key) {
  SecretBytes out(kEncodedKyberSecretKeyBytes);
  out[0] = kKyber1024KeyType;
  std::memcpy(out.data() + 1, key.data(), key.size());
  return out;
}

Bytes EncodeKyberCiphertext(const kyber1024::Ciphertext& ciphertext) {
  Bytes out(kEncodedKyberCiphertextBytes);
  out[0] = kKyber1024KeyType;
  std::memcpy(out.data() + 1, ciphertext.data(), ciphertext.size());
  return out;
}

}  // namespace velmo::crypto
