/*
 * Generates identity key pairs, one-time pre-keys, signed pre-keys, Kyber pre-keys and
 * registration ids from a random source and timestamp that the caller supplies. The batch
 * generators first reject an id range that runs past 2^32 - 1, returning an error. They then
 * compute the exact reply size, one band of id varint lengths at a time, and throw before any key
 * is made if that size passes a 32-bit length. Only after both checks do they generate keys one by
 * one. Signed and Kyber records are signed with the private key read from the serialized identity
 * pair, and each result carries the encoded record along with its public key and signature.
 */
#include "api/protocol/key_material.h"

#include <algorithm>
#include <climits>
#include <iterator>
#include <string>

#include "api/protocol/store_frame.h"
#include "crypto/key_encoding.h"
#include "crypto/kyber1024.h"
#include "crypto/x25519.h"
#include "crypto/xeddsa.h"
#include "protocol/keys.h"
#include "protocol/records.h"
#include "wire/encoding.h"

namespace velmo::api::keys {
namespace {

// GenerateRegistrationId draws below this value and adds 1, so ids run from 1 to 16380 and are
// never 0.
constexpr uint32_t kMaxRegistrationId = 16380;
// The count is the caller's to choose; storage grows with the keys actually
// made rather than being claimed up front for a count nobody could wait for.
constexpr uint32_t kReserveAtMost = 1024;

// CheckIds reports `overflow` when ids start .. start + count - 1 do not all
// fit 32 bits. Checking before generating anything returns exactly what
// stopping at the first wrapped id would: the error and no keys.
std::optional<failure::Error> CheckIds(uint32_t start,
                                       uint32_t count,
                                       failure::ErrorCode overflow) {
  // The count == 0 guard is needed because count - 1 would otherwise wrap to UINT32_MAX. Example:
  // start = UINT32_MAX - 1 with count 2 gives 1 > 1, which is false, so ids UINT32_MAX - 1 and
  // UINT32_MAX are accepted; count 3 gives 2 > 1 and reports overflow.
  if (count != 0 && count - 1 > UINT32_MAX - start) {
    return failure::Make(overflow);
  }
  return std::nullopt;
}

Bytes ToBytes(crypto::ByteView v) {
  return Bytes(v.begin(), v.end());
}

// CheckReplyFits throws unless the reply (action byte, list count, then per
// key its id, record, public key and signature, each string behind a 4-byte
// length) fits a 32-bit length. A record's size depends on its id only
// through the id's varint, so one record per varint length is measured.
template <class RecordBytes>
void CheckReplyFits(uint32_t start,
                    uint32_t count,
                    size_t public_bytes,
                    size_t signature_bytes,
                    RecordBytes record_bytes) {
  // An empty batch needs no check.
  if (count == 0) {
    return;
  }
  // These are the id bands that share one varint length: 0 alone, 1..127, 128..16383, and so on up
  // to 2^28..2^32-1.
  constexpr uint64_t kBands[] = {0,        1,        1u << 7,          1u << 14,
                                 1u << 21, 1u << 28, uint64_t{1} << 32};
  // The arithmetic runs in 64 bits so that last and total cannot wrap, even for a 2^32-key batch.
  const uint64_t first = start;
  const uint64_t last = first + count - 1;
  // This counts the action byte and the 4-byte list count.
  uint64_t total = 1 + 4;
  for (size_t i = 0; i + 1 < std::size(kBands); i++) {
    // This clips the band to [first, last]. Example: start 100 and count 100 give 100..127 in the
    // 1..127 band (28 keys) and 128..199 in the next band (72 keys).
    const uint64_t lo = std::max(kBands[i], first);
    const uint64_t hi = std::min(kBands[i + 1] - 1, last);
    if (lo > hi) {
      continue;
    }
    // Each key costs a 4-byte id, then a 4-byte length with the record, the public key and the
    // signature after it.
    const uint64_t element = 4 + 4 + record_bytes(static_cast<uint32_t>(lo)) +
                             4 + public_bytes + 4 + signature_bytes;
    total += (hi - lo + 1) * element;
  }
  // The reply length must fit a signed 32-bit value.
  if (total > INT32_MAX) {
    throw wire::Fault(wire::kReplyTooLong);
  }
}

// The same builder serves both the size measurement and the real records, so both encode the same
// fields.
proto::SignedPreKeyRecordStructure KyberRecord(uint32_t id,
                                               crypto::ByteView public_key,
                                               crypto::ByteView secret_key,
                                               crypto::ByteView signature,
                                               uint64_t now_ms) {
  proto::SignedPreKeyRecordStructure record;
  record.id = id;
  record.public_key.assign(public_key);
  record.private_key.assign(secret_key);
  record.signature.assign(signature.begin(), signature.end());
  record.timestamp = now_ms;
  return record;
}

}  // namespace

// Returns the serialized identity pair together with the encoded public key on its own.
GeneratedIdentityKeyPair GenerateIdentityKeyPair(crypto::Rng& rng) {
  crypto::KeyPair pair = crypto::KeyPair::Generate(rng);
  proto::IdentityKeyPair identity{pair.public_key, pair.private_key};
  return GeneratedIdentityKeyPair{
      .key_pair = proto::SerializeIdentityKeyPair(identity),
      .public_key = ToBytes(pair.public_key.Encode()),
  };
}

Outcome<std::vector<GeneratedPreKey>> GeneratePreKeys(uint32_t start,
                                                      uint32_t count,
                                                      crypto::Rng& rng) {
  // The id range is checked first, so an overflow is returned as an error and not thrown.
  if (auto overflow =
          CheckIds(start, count, failure::ErrorCode::kPreKeyIdOverflow)) {
    return *overflow;
  }
  CheckReplyFits(
      start, count, crypto::kEncodedPublicKeyBytes, 0, [](uint32_t id) {
        proto::PreKeyRecordStructure record;
        record.id = id;
        record.public_key.assign(Bytes(crypto::kEncodedPublicKeyBytes));
        record.private_key.assign(Bytes(crypto::kX25519Bytes));
        return proto::Encode(record).size();
      });
  std::vector<GeneratedPreKey> out;
  // Reserves at most 1024 entries; a larger count grows the vector as keys are made.
  out.reserve(std::min<uint32_t>(count, kReserveAtMost));
  for (uint32_t i = 0; i < count; i++) {
    crypto::KeyPair pair = crypto::KeyPair::Generate(rng);
    proto::PreKeyRecordStructure record;
    // CheckIds guarantees that start + i does not wrap.
    record.id = start + i;
    record.public_key.assign(pair.public_key.Encode());
    record.private_key.assign(pair.private_key.bytes());
    out.push_back(GeneratedPreKey{
        .id = record.id,
        .record = proto::Encode(record),
        .public_key = ToBytes(record.public_key),
        .signature = {},
    });
  }
  return out;
}

// No overflow check is needed, since there is a single id. An unreadable identity pair returns its
// read error before any key is generated.
Outcome<GeneratedPreKey> GenerateSignedPreKey(
    crypto::ByteView identity_key_pair,
    uint32_t id,
    uint64_t now_ms,
    crypto::Rng& rng) {
  proto::Result<proto::IdentityKeyPair> identity =
      proto::ReadIdentityKeyPair(identity_key_pair);
  if (!identity.ok()) return identity.take_error();

  crypto::KeyPair pair = crypto::KeyPair::Generate(rng);
  auto encoded = pair.public_key.Encode();
  // The signature covers the encoded public key, which is the same bytes that are stored in the
  // record and returned.
  crypto::Signature signature =
      crypto::XEdDsaSign(identity->private_key, encoded, rng);
  proto::SignedPreKeyRecordStructure record;
  record.id = id;
  record.public_key.assign(encoded);
  record.private_key.assign(pair.private_key.bytes());
  record.signature.assign(signature.begin(), signature.end());
  record.timestamp = now_ms;
  return GeneratedPreKey{
      .id = id,
      .record = proto::Encode(record),
      .public_key = ToBytes(encoded),
      .signature = record.signature,
  };
}

Outcome<std::vector<GeneratedPreKey>> GenerateKyberPreKeys(
    crypto::ByteView identity_key_pair,
    uint32_t start,
    uint32_t count,
    uint64_t now_ms,
    crypto::Rng& rng) {
  proto::Result<proto::IdentityKeyPair> identity =
      proto::ReadIdentityKeyPair(identity_key_pair);
  // The identity pair is read before the id check, so a bad pair is reported even when count is 0.
  if (!identity.ok()) return identity.take_error();
  if (auto overflow =
          CheckIds(start, count, failure::ErrorCode::kKyberPreKeyIdOverflow)) {
    return *overflow;
  }
  CheckReplyFits(
      start, count, crypto::kEncodedKyberPublicKeyBytes,
      crypto::kSignatureBytes, [now_ms](uint32_t id) {
        return proto::Encode(
                   KyberRecord(id, Bytes(crypto::kEncodedKyberPublicKeyBytes),
                               Bytes(crypto::kEncodedKyberSecretKeyBytes),
                               Bytes(crypto::kSignatureBytes), now_ms))
            .size();
      });
  // One signer for the whole batch: the identity key's Edwards point is
  // computed once.
  crypto::XEdDsaSigner signer(identity->private_key);
  std::vector<GeneratedPreKey> out;
  out.reserve(std::min<uint32_t>(count, kReserveAtMost));
  for (uint32_t i = 0; i < count; i++) {
    crypto::kyber1024::KeyPair pair = crypto::kyber1024::GenerateKeyPair(rng);
    Bytes public_key = crypto::EncodeKyberPublicKey(pair.public_key);
    // Each Kyber public key is signed in its encoded form.
    crypto::Signature signature = signer.Sign(public_key, rng);
    const proto::SignedPreKeyRecordStructure record = KyberRecord(
        start + i, public_key, crypto::EncodeKyberSecretKey(pair.secret_key),
        signature, now_ms);
    // KyberRecord has already copied public_key into the record, so moving it into the result
    // afterwards leaves the record intact.
    out.push_back(GeneratedPreKey{
        .id = record.id,
        .record = proto::Encode(record),
        .public_key = std::move(public_key),
        .signature = record.signature,
    });
  }
  return out;
}

uint32_t GenerateRegistrationId(crypto::Rng& rng) {
  // Assumes RandomBelow returns a value in 0..16379; the + 1 then shifts the range to 1..16380.
  return crypto::RandomBelow(rng, kMaxRegistrationId) + 1;
}

}  // namespace velmo::api::keys
