// Parties for tests of the session steps: each holds its own key material
// and one set of stores that lives for the whole test, as if the Dart side
// applied every change at once.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "api/records.h"
#include "crypto/key_encoding.h"
#include "crypto/kyber1024.h"
#include "crypto/random.h"
#include "crypto/xeddsa.h"
#include "protocol/keys.h"
#include "protocol/records.h"
#include "session/step_context.h"
#include "store/stores.h"

namespace velmo::api::testing {

// Builds a test party whose identity, signed pre-key, one-time pre-key and Kyber pre-key all come
// from seeded generators, so the same seeds give the same keys on every run. The constructor makes
// the key pairs and signs the signed and Kyber public keys with the identity private key. It then
// calls Reset, which loads those keys into a fresh set of stores. Bundle hands out the public
// halves of the same keys under the same fixed ids, so a session set up from it finds matching
// private records in this party's stores. Calling Reset again discards everything a test has
// written.
struct StepParty {
  // Identity and pre-keys come from `seed`; two parties with the same seed
  // share one identity (a session with oneself).
  StepParty(PeerAddress address, uint64_t seed, uint64_t pre_key_seed)
      : address(std::move(address)),
        identity(Generate(seed)),
        signed_pre_key(Generate(pre_key_seed)),
        one_time(Generate(pre_key_seed + 1)),
        kyber(KyberFrom(pre_key_seed)) {
    // The signing rng uses pre_key_seed + 2, so it differs from the signed pre-key (+0), one-time
    // pre-key (+1) and Kyber (+3) generator seeds.
    crypto::SeededRng rng(pre_key_seed + 2);
    // Both signatures draw from one rng, so the order of these two lines fixes which random bytes
    // each signature uses.
    signed_signature = Sign(signed_pre_key.public_key.Encode(), rng);
    kyber_signature = Sign(crypto::EncodeKyberPublicKey(kyber.public_key), rng);
    // Reset must run after both signatures exist, because it copies them into the signed and Kyber
    // records.
    Reset();
  }

  // Reset gives the party fresh stores holding only its own keys.
  void Reset() {
    // Assigning a new store set drops every session, identity and removal a test recorded, leaving
    // only what the lines below load.
    stores = store::ProtocolStores{};
    proto::IdentityKeyPair pair{identity.public_key, identity.private_key};
    // Check turns a failed load into an exception, so a setup error aborts the test instead of
    // leaving half-filled stores.
    Check(stores.identity.LoadLocal(proto::SerializeIdentityKeyPair(pair),
                                    registration_id));
    proto::SignedPreKeyRecordStructure signed_record;
    signed_record.id = kSignedId;
    signed_record.public_key.assign(signed_pre_key.public_key.Encode());
    signed_record.private_key.assign(signed_pre_key.private_key.bytes());
    signed_record.signature = signed_signature;
    Check(stores.signed_pre_keys.Load(kSignedId, proto::Encode(signed_record)));
    proto::PreKeyRecordStructure one_time_record;
    one_time_record.id = kOneTimeId;
    one_time_record.public_key.assign(one_time.public_key.Encode());
    one_time_record.private_key.assign(one_time.private_key.bytes());
    Check(stores.pre_keys.Load(kOneTimeId, proto::Encode(one_time_record)));
    // The Kyber pre-key reuses the signed record layout: encoded public and secret keys plus the
    // identity's signature over the encoded public key.
    proto::SignedPreKeyRecordStructure kyber_record;
    kyber_record.id = kKyberId;
    kyber_record.public_key.assign(
        crypto::EncodeKyberPublicKey(kyber.public_key));
    kyber_record.private_key.assign(
        crypto::EncodeKyberSecretKey(kyber.secret_key));
    kyber_record.signature = kyber_signature;
    Check(stores.kyber_pre_keys.Load(kKyberId, proto::Encode(kyber_record)));
  }

  // Bundle is what the party would publish.
  PreKeyBundle Bundle(bool with_one_time, bool with_kyber) const {
    PreKeyBundle b;
    b.registration_id = registration_id;
    b.device_id = address.device_id;
    // Without the flag, pre_key_id and pre_key_public keep their defaults, giving a bundle with no
    // one-time key.
    if (with_one_time) {
      b.pre_key_id = kOneTimeId;
      b.pre_key_public = Encoded(one_time.public_key);
    }
    b.signed_pre_key_id = kSignedId;
    b.signed_pre_key_public = Encoded(signed_pre_key.public_key);
    b.signed_pre_key_signature = signed_signature;
    b.identity_key = Encoded(identity.public_key);
    // Without the flag, all three Kyber fields stay at their defaults.
    if (with_kyber) {
      b.kyber_pre_key_id = kKyberId;
      b.kyber_pre_key_public = crypto::EncodeKyberPublicKey(kyber.public_key);
      b.kyber_pre_key_signature = kyber_signature;
    }
    return b;
  }

  static Bytes Encoded(const crypto::PublicKey& key) {
    auto e = key.Encode();
    return Bytes(e.begin(), e.end());
  }

  // Reset stores the records under these ids and Bundle publishes the same ids, so a peer's
  // lookups by bundle id hit the stored private keys.
  static constexpr uint32_t kSignedId = 5;
  static constexpr uint32_t kOneTimeId = 7;
  static constexpr uint32_t kKyberId = 3;

  PeerAddress address;
  // Every party gets the same registration id; it goes both into the identity store and into the
  // bundle.
  uint32_t registration_id = 1234;
  crypto::KeyPair identity;
  crypto::KeyPair signed_pre_key;
  crypto::KeyPair one_time;
  crypto::kyber1024::KeyPair kyber;
  Bytes signed_signature;
  Bytes kyber_signature;
  store::ProtocolStores stores;

 private:
  static crypto::KeyPair Generate(uint64_t seed) {
    crypto::SeededRng rng(seed);
    return crypto::KeyPair::Generate(rng);
  }
  static crypto::kyber1024::KeyPair KyberFrom(uint64_t seed) {
    crypto::SeededRng rng(seed + 3);
    return crypto::kyber1024::GenerateKeyPair(rng);
  }
  // Signs with the identity private key, so the signature checks against the bundle's
  // identity_key.
  Bytes Sign(crypto::ByteView message, crypto::Rng& rng) const {
    crypto::Signature s =
        crypto::XEdDsaSign(identity.private_key, message, rng);
    return Bytes(s.begin(), s.end());
  }
  static void Check(const proto::Status& status) {
    if (!status.ok()) throw std::runtime_error(status.error().message);
  }
};

}  // namespace velmo::api::testing
