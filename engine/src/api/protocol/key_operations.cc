// Operations 4-11, 15 and 17: key material and the identity key.
#include "api/protocol/key_material.h"
#include "api/protocol/operations.h"
#include "api/protocol/store_frame.h"
#include "crypto/clock.h"
#include "crypto/random.h"
#include "crypto/xeddsa.h"
#include "protocol/keys.h"

namespace velmo::api {
namespace {

Bytes ToBytes(crypto::ByteView v) {
  return Bytes(v.begin(), v.end());
}

// The XEdDSA randomness comes from the thread's generator. The fixed-size signature is copied into
// Bytes. Operations 10 and 15 share this helper.
Bytes Sign(const crypto::PrivateKey& key, crypto::ByteView message) {
  crypto::Signature signature =
      crypto::XEdDsaSign(key, message, crypto::ThreadRng());
  return Bytes(signature.begin(), signature.end());
}

}  // namespace

GeneratedIdentityKeyPair GenerateIdentityKeyPair() {
  return keys::GenerateIdentityKeyPair(crypto::ThreadRng());
}

// The record timestamp is the current wall-clock time in milliseconds. Tests call
// keys::GenerateKyberPreKeys directly to fix the clock and the generator.
Outcome<std::vector<GeneratedPreKey>> GenerateKyberPreKeys(
    SecretBytes identity_key_pair,
    uint32_t start,
    uint32_t count) {
  return keys::GenerateKyberPreKeys(identity_key_pair, start, count,
                                    crypto::NowUnixMillis(),
                                    crypto::ThreadRng());
}

Outcome<std::vector<GeneratedPreKey>> GeneratePreKeys(uint32_t start,
                                                      uint32_t count) {
  return keys::GeneratePreKeys(start, count, crypto::ThreadRng());
}

uint32_t GenerateRegistrationId() {
  return keys::GenerateRegistrationId(crypto::ThreadRng());
}

// As with the other generators, an unreadable identity pair returns its read error before anything
// is generated.
Outcome<GeneratedPreKey> GenerateSignedPreKey(SecretBytes identity_key_pair,
                                              uint32_t id) {
  return keys::GenerateSignedPreKey(
      identity_key_pair, id, crypto::NowUnixMillis(), crypto::ThreadRng());
}

// The whole serialized pair is decoded, but only its public key is re-encoded and returned.
Outcome<Bytes> IdentityPublicKey(SecretBytes identity_key_pair) {
  proto::Result<proto::IdentityKeyPair> pair =
      proto::ReadIdentityKeyPair(identity_key_pair);
  if (!pair.ok()) return pair.take_error();
  return ToBytes(pair->public_key.Encode());
}

// The pair is read on every call; nothing is cached between calls.
Outcome<Bytes> IdentitySign(SecretBytes identity_key_pair, Bytes message) {
  proto::Result<proto::IdentityKeyPair> pair =
      proto::ReadIdentityKeyPair(identity_key_pair);
  if (!pair.ok()) return pair.take_error();
  return Sign(pair->private_key, message);
}

// A public key that does not decode is reported as an error, not as false.
Outcome<bool> IdentityVerify(Bytes public_key, Bytes message, Bytes signature) {
  proto::Result<crypto::PublicKey> key = proto::DecodePublicKey(public_key);
  if (!key.ok()) return key.take_error();
  return crypto::XEdDsaVerify(*key, message, signature);
}

// The raw private key is decoded by DecodePrivateKey, and a decoding failure is passed back as the
// outcome's error.
Outcome<Bytes> PrivateKeySign(SecretBytes private_key, Bytes message) {
  proto::Result<crypto::PrivateKey> key = proto::DecodePrivateKey(private_key);
  if (!key.ok()) return key.take_error();
  return Sign(*key, message);
}

// The derived public key is encoded the same way as identity public keys.
Outcome<Bytes> PublicKeyFromPrivate(SecretBytes private_key) {
  proto::Result<crypto::PrivateKey> key = proto::DecodePrivateKey(private_key);
  if (!key.ok()) return key.take_error();
  return ToBytes(key->GetPublicKey().Encode());
}

}  // namespace velmo::api
