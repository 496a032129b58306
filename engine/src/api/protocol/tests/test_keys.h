// Key material and records for the operation tests, made reproducibly.
#pragma once

#include <cstdint>
#include <vector>

#include "api/protocol/key_material.h"
#include "crypto/random.h"
#include "protocol/keys.h"
#include "protocol/records.h"

namespace velmo::api::testing {

// An identity as operation 4 makes it, from a fixed seed.
inline GeneratedIdentityKeyPair TestIdentity(uint64_t seed = 1) {
  // The same seed gives byte-identical identities on every call.
  crypto::SeededRng rng(seed);
  return keys::GenerateIdentityKeyPair(rng);
}

// For example, Fill(32, 1, 5) gives 33 bytes: 5 followed by 32 ones. The default type_byte of -1
// adds no prefix.
inline std::vector<uint8_t> Fill(size_t n, uint8_t value, int type_byte = -1) {
  size_t prefix = type_byte >= 0 ? 1 : 0;
  std::vector<uint8_t> out(prefix + n, value);
  if (prefix != 0) out[0] = static_cast<uint8_t>(type_byte);
  return out;
}

inline SecretBytes Secret(const std::vector<uint8_t>& v) {
  return SecretBytes(v.begin(), v.end());
}

// Empty key vectors are accepted and encoded as they are; the store tests rely on this for records
// whose keys are never used.
inline SecretBytes PreKeyRecordWith(uint32_t id,
                                    std::vector<uint8_t> public_key,
                                    std::vector<uint8_t> private_key) {
  proto::PreKeyRecordStructure record;
  record.id = id;
  record.public_key.assign(public_key);
  record.private_key.assign(private_key);
  return proto::Encode(record);
}

inline SecretBytes SignedRecordWith(uint32_t id,
                                    std::vector<uint8_t> public_key,
                                    std::vector<uint8_t> signature = {}) {
  proto::SignedPreKeyRecordStructure record;
  record.id = id;
  record.public_key.assign(public_key);
  // The private key is 32 bytes of 1 with no type byte, and the timestamp is fixed, so each call
  // encodes the same bytes.
  record.private_key.assign(Fill(32, 1));
  record.signature = signature;
  record.timestamp = 1767225600000;
  return proto::Encode(record);
}

}  // namespace velmo::api::testing
