/*
 * Implements one device's application side for the tests. The constructor asks the engine, through
 * Call and the operation numbers, for all of the device's key material. It keeps the private
 * records in the public maps and the public halves in the private Published maps, both keyed by
 * the same ids. Bundle offers, from what was published, the lowest id whose private record is
 * still held. Each session call sends a full Snapshot with its arguments and, only when the
 * reply's action is 0, folds the returned StoreChanges back in with Apply, so calls on one object
 * must run one after another.
 */
#include "api/protocol/tests/dart_side.h"

#include <stdexcept>
#include <string>

namespace velmo::api::testing {
namespace {

// Unwraps a reply or throws. Action 0 yields the value, action 1 reports the error message, and
// any other action reports the fault text. Each message is prefixed with `what`, so a failing
// set-up step is named in the exception.
template <class R>
R Expect(Reply<R> reply, const char* what) {
  if (reply.action != 0) {
    throw std::runtime_error(
        std::string(what) +
        " failed: " + (reply.action == 1 ? reply.error.message : reply.fault));
  }
  return std::move(reply.value);
}

// Id requested for the single signed pre-key. Bundle publishes signed_pre_key_id_, which is taken
// from the engine's reply and not from this constant.
constexpr uint32_t kSignedPreKeyId = 1;

}  // namespace

DartSide::DartSide(PeerAddress address,
                   std::optional<SecretBytes> identity_key_pair,
                   uint32_t num_pre_keys)
    : address_(std::move(address)) {
  // A given key pair is reused so that a second device shares the first device's identity;
  // otherwise the engine generates one and only its key_pair field is kept.
  if (identity_key_pair) {
    identity_key_pair_ = std::move(*identity_key_pair);
  } else {
    identity_key_pair_ =
        Expect(Call<GeneratedIdentityKeyPair>(kGenerateIdentityKeyPair),
               "generate_identity_key_pair")
            .key_pair;
  }
  // Derived after the branch so the public key matches whichever key pair was chosen.
  identity_public_ = Expect(Call<Bytes>(kIdentityPublicKey, identity_key_pair_),
                            "identity_public_key");
  registration_id_ = Expect(Call<uint32_t>(kGenerateRegistrationId),
                            "generate_registration_id");

  // Signed with identity_key_pair_, so this must come after the identity is settled.
  GeneratedPreKey signed_pre_key =
      Expect(Call<GeneratedPreKey>(kGenerateSignedPreKey, identity_key_pair_,
                                   kSignedPreKeyId),
             "generate_signed_pre_key");
  signed_pre_key_id_ = signed_pre_key.id;
  signed_pre_keys[signed_pre_key.id] = signed_pre_key.record;
  published_signed_pre_key_ = {signed_pre_key.public_key,
                               signed_pre_key.signature};

  // Private records go to pre_keys and the public key with its signature to published_pre_keys_,
  // under the same id, so Bundle can pair them later.
  for (const GeneratedPreKey& k :
       Expect(Call<std::vector<GeneratedPreKey>>(kGeneratePreKeys, 1u,
                                                 num_pre_keys),
              "generate_pre_keys")) {
    pre_keys[k.id] = k.record;
    published_pre_keys_[k.id] = {k.public_key, k.signature};
  }
  // Kyber pre-keys are signed with the identity key pair and are stored in the same two-map layout
  // as the one-time keys.
  for (const GeneratedPreKey& k :
       Expect(Call<std::vector<GeneratedPreKey>>(
                  kGenerateKyberPreKeys, identity_key_pair_, 1u, num_pre_keys),
              "generate_kyber_pre_keys")) {
    kyber_pre_keys[k.id] = k.record;
    published_kyber_pre_keys_[k.id] = {k.public_key, k.signature};
  }
}

PreKeyBundle DartSide::Bundle(bool with_one_time, bool with_kyber) const {
  PreKeyBundle b;
  b.registration_id = registration_id_;
  b.device_id = address_.device_id;
  if (with_one_time) {
    // published_pre_keys_ is never trimmed, so the scan skips ids whose private record Apply has
    // erased. Because std::map is ordered, the first match is the lowest id. For example, with ids
    // 1 to 8 published and 1 and 2 erased, pre_key_id becomes 3.
    auto it = published_pre_keys_.begin();
    while (it != published_pre_keys_.end() && !pre_keys.contains(it->first)) {
      ++it;
    }
    // Reached once every published one-time key has been consumed, for example after a single use
    // when num_pre_keys is 1.
    if (it == published_pre_keys_.end()) {
      throw std::logic_error("no one-time pre-key left");
    }
    b.pre_key_id = it->first;
    b.pre_key_public = it->second.public_key;
  }
  b.signed_pre_key_id = signed_pre_key_id_;
  b.signed_pre_key_public = published_signed_pre_key_.public_key;
  b.signed_pre_key_signature = published_signed_pre_key_.signature;
  b.identity_key = identity_public_;
  if (with_kyber) {
    // Uses the same lowest-held search; an id that Apply erased through used_kyber_pre_keys is
    // never offered again.
    auto it = published_kyber_pre_keys_.begin();
    while (it != published_kyber_pre_keys_.end() &&
           !kyber_pre_keys.contains(it->first)) {
      ++it;
    }
    if (it == published_kyber_pre_keys_.end()) {
      throw std::logic_error("no Kyber pre-key left");
    }
    b.kyber_pre_key_id = it->first;
    b.kyber_pre_key_public = it->second.public_key;
    b.kyber_pre_key_signature = it->second.signature;
  }
  return b;
}

// Copies every record into the flat lists the engine takes, each in its map's key order.
// used_kyber_pre_keys is not part of the snapshot.
StoreSnapshot DartSide::Snapshot() const {
  StoreSnapshot s;
  s.identity_key_pair = identity_key_pair_;
  s.registration_id = registration_id_;
  for (const auto& [address, record] : sessions) {
    s.sessions.push_back({address, record});
  }
  for (const auto& [address, key] : identities) {
    s.identities.push_back({address, key});
  }
  for (const auto& [id, record] : pre_keys) s.pre_keys.push_back({id, record});
  for (const auto& [id, record] : signed_pre_keys) {
    s.signed_pre_keys.push_back({id, record});
  }
  for (const auto& [id, record] : kyber_pre_keys) {
    s.kyber_pre_keys.push_back({id, record});
  }
  return s;
}

// Each changed record overwrites or inserts by key. Records are removed only through
// removed_pre_keys and used_kyber_pre_keys.
void DartSide::Apply(const StoreChanges& changes) {
  for (const AddressedRecord& r : changes.sessions) {
    sessions[r.address] = r.data;
  }
  for (const AddressedRecord& r : changes.identities) {
    identities[r.address] = r.data;
  }
  for (const IdRecord& r : changes.pre_keys) pre_keys[r.id] = r.data;
  // Removals run after the upserts, so an id that appears in both lists ends up erased.
  for (uint32_t id : changes.removed_pre_keys) pre_keys.erase(id);
  for (const IdRecord& r : changes.signed_pre_keys) {
    signed_pre_keys[r.id] = r.data;
  }
  for (const IdRecord& r : changes.kyber_pre_keys) {
    kyber_pre_keys[r.id] = r.data;
  }
  // This application uses each Kyber pre-key once.
  for (uint32_t id : changes.used_kyber_pre_keys) {
    // Dropping the id from kyber_pre_keys also stops Bundle from publishing it again.
    used_kyber_pre_keys.insert(id);
    kyber_pre_keys.erase(id);
  }
}

Reply<StoreChanges> DartSide::ProcessBundle(const PeerAddress& peer,
                                            const PreKeyBundle& bundle) {
  // A failed reply is returned untouched and leaves every record as it was, which the tests
  // compare against.
  Reply<StoreChanges> r =
      Call<StoreChanges>(kProcessBundle, Snapshot(), peer, bundle);
  if (r.action == 0) Apply(r.value);
  return r;
}

Reply<EncryptResult> DartSide::Encrypt(const PeerAddress& peer,
                                       ByteView plaintext) {
  Reply<EncryptResult> r =
      Call<EncryptResult>(kEncrypt, Snapshot(), peer,
                          SecretBytes(plaintext.begin(), plaintext.end()));
  if (r.action == 0) Apply(r.value.changes);
  return r;
}

Reply<DecryptResult> DartSide::Decrypt(const PeerAddress& peer,
                                       SignalMessageKind kind,
                                       ByteView ciphertext) {
  Reply<DecryptResult> r =
      Call<DecryptResult>(kDecrypt, Snapshot(), peer, kind,
                          Bytes(ciphertext.begin(), ciphertext.end()));
  if (r.action == 0) Apply(r.value.changes);
  return r;
}

// sessions.at throws std::out_of_range for a peer with no record; a record that does not decode
// throws runtime_error.
proto::RecordStructure DartSide::Session(const PeerAddress& peer) const {
  proto::RecordStructure record;
  if (!proto::Decode(sessions.at(peer), &record)) {
    throw std::runtime_error("stored session record does not read");
  }
  return record;
}

void DartSide::SetSession(const PeerAddress& peer,
                          const proto::RecordStructure& record) {
  // Stores the re-encoded record, so tests can edit a decoded session and put it back.
  sessions[peer] = proto::Encode(record);
}

}  // namespace velmo::api::testing
