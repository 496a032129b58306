/*
 * Bridges the session layer to the primitive key readers. The single-key decoders pass the
 * primitive layer's results through unchanged. The identity key pair record is parsed first, then
 * each of its keys is decoded, and serialization writes the same two fields back.
 */
#include "protocol/keys.h"

#include "protocol/records.h"

namespace velmo::proto {

// The primitive layer's key readers report failures as the session layer
// does, so their results pass through unchanged.

Result<PublicKey> DecodePublicKey(ByteView in) {
  return crypto::ReadPublicKey(in);
}

Result<PrivateKey> DecodePrivateKey(ByteView in) {
  return crypto::ReadPrivateKey(in);
}

Result<crypto::kyber1024::PublicKey> DecodeKyberPublicKey(ByteView in) {
  return crypto::ReadKyberPublicKey(in);
}

Result<crypto::kyber1024::SecretKey> DecodeKyberSecretKey(ByteView in) {
  return crypto::ReadKyberSecretKey(in);
}

Result<crypto::kyber1024::Ciphertext> DecodeKyberCiphertext(ByteView in) {
  return crypto::ReadKyberCiphertext(in);
}

Result<IdentityKeyPair> ReadIdentityKeyPair(ByteView in) {
  IdentityKeyPairStructure record;
  // A record that fails to parse is reported as a protobuf error before any key is examined, so a
  // key error implies the record itself was well formed.
  if (!Decode(in, &record)) {
    return errors::InvalidProtobuf();
  }
  Result<PublicKey> public_key = DecodePublicKey(record.public_key);
  // The public key is decoded first, so its error is the one returned when both keys are bad.
  if (!public_key.ok()) return public_key.take_error();
  Result<PrivateKey> private_key = DecodePrivateKey(record.private_key);
  if (!private_key.ok()) return private_key.take_error();
  return IdentityKeyPair{std::move(*public_key), std::move(*private_key)};
}

SecretBytes SerializeIdentityKeyPair(const IdentityKeyPair& pair) {
  IdentityKeyPairStructure record;
  record.public_key.assign(pair.public_key.Encode());
  record.private_key.assign(pair.private_key.bytes());
  return Encode(record);
}

}  // namespace velmo::proto
