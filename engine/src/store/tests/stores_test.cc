/*
 * Exercises the five protocol stores through their public loads, lookups and saves, and checks
 * what a call would export by passing the whole ProtocolStores to the helper that writes the
 * reply's changes. Snapshot entries go in through the single-entry Load forms, which act as if
 * each entry stood after every earlier one. Records come from small helpers with fixed bytes, so
 * exported data can be compared byte for byte.
 */
#include "store/stores.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "api/protocol/tests/written_changes.h"

namespace velmo::store {
namespace {

// A 33-byte key encoding whose first byte is the type the key reader takes (its failure text names
// it Djb, as KeyReadFailures shows) and whose other bytes are `fill`; `extra` adds bytes beyond
// what the reader keeps.
std::vector<uint8_t> EncodedKey(uint8_t fill, size_t extra = 0) {
  std::vector<uint8_t> key(33 + extra, fill);
  key[0] = 0x05;
  return key;
}

// Different fills give different keys, so Key(1) and Key(2) can tell which entry a lookup found.
proto::PublicKey Key(uint8_t fill) {
  return proto::DecodePublicKey(EncodedKey(fill)).value();
}

// `id_inside` is the id written into the record itself, kept apart in the tests from the entry id
// the record is loaded under.
SecretBytes PreKeyRecord(uint32_t id_inside) {
  proto::PreKeyRecordStructure record;
  record.id = id_inside;
  record.public_key.assign(EncodedKey(1));
  return proto::Encode(record);
}

// Serves both the signed and the Kyber store, which share proto::SignedPreKeyRecordStructure.
SecretBytes SignedRecord(uint32_t id_inside) {
  proto::SignedPreKeyRecordStructure record;
  record.id = id_inside;
  record.timestamp = 5;
  return proto::Encode(record);
}

// "alice" sorts before "bob" byte-wise, so exports list kAlice first.
const PeerAddress kAlice{"alice", 1};
const PeerAddress kBob{"bob", 2};

// What the stores export, as the call's reply carries it.
api::StoreChanges Written(const ProtocolStores& stores) {
  return api::testing::WrittenChanges(stores);
}

// The addresses of exported records in reply order, which is the stores' export order.
std::vector<PeerAddress> Firsts(const std::vector<api::AddressedRecord>& list) {
  std::vector<PeerAddress> out;
  for (const api::AddressedRecord& r : list) out.push_back(r.address);
  return out;
}

std::vector<uint32_t> Firsts(const std::vector<api::IdRecord>& list) {
  std::vector<uint32_t> out;
  for (const api::IdRecord& r : list) out.push_back(r.id);
  return out;
}

// Copies SecretBytes into a plain vector so it compares with EncodedKey's output.
std::vector<uint8_t> Plain(const SecretBytes& bytes) {
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST(IdentityStore, LaterDuplicateWins) {
  IdentityStore store;
  ASSERT_TRUE(store.Load(kAlice, EncodedKey(1)).ok());
  ASSERT_TRUE(store.Load(kAlice, EncodedKey(2)).ok());
  // The second Load stands after the first, so its key (fill 2) is the one found.
  EXPECT_EQ(Key(2), store.GetIdentity(kAlice).value());
}

TEST(IdentityStore, LongKeyStringIsCutTo33Bytes) {
  IdentityStore store;
  ASSERT_TRUE(store.Load(kAlice, EncodedKey(1, 1)).ok());
  // The 34-byte string reads back as Key(1), since only its first 33 bytes are read.
  EXPECT_EQ(Key(1), store.GetIdentity(kAlice).value());

  ProtocolStores stores;
  ASSERT_TRUE(stores.identity.Load(kAlice, EncodedKey(1, 1)).ok());
  // Replacing the remembered key returns true, and the export carries the new key in its 33-byte
  // encoding, not the 34 bytes the snapshot held.
  EXPECT_TRUE(stores.identity.SaveIdentity(kAlice, Key(3)));
  api::StoreChanges changes = Written(stores);
  ASSERT_EQ(1u, changes.identities.size());
  EXPECT_EQ(EncodedKey(3), Plain(changes.identities[0].data));
}

TEST(IdentityStore, KeyReadFailures) {
  IdentityStore store;
  const struct {
    std::vector<uint8_t> key;
    const char* text;
  } kCases[] = {
      {{}, "no key type identifier"},
      {{0x07, 1, 2}, "bad key type <0x07>"},
      {{0x05, 1, 2}, "bad key length <3> for key with type <Djb>"},
  };
  // One store takes all three cases in turn; each failing Load returns the key reader's first
  // error text.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Status s = store.Load(kAlice, c.key);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(c.text, s.error().message);
  }
}

TEST(IdentityStore, SaveAndTrust) {
  ProtocolStores stores;
  ASSERT_TRUE(stores.identity.Load(kAlice, EncodedKey(1)).ok());

  // Unknown addresses trust any key; known ones only the remembered key.
  EXPECT_TRUE(
      stores.identity.IsTrustedIdentity(kBob, Key(9), Direction::kSending));
  EXPECT_TRUE(
      stores.identity.IsTrustedIdentity(kAlice, Key(1), Direction::kReceiving));
  EXPECT_FALSE(
      stores.identity.IsTrustedIdentity(kAlice, Key(2), Direction::kSending));

  // The equal key changes nothing.
  EXPECT_FALSE(stores.identity.SaveIdentity(kAlice, Key(1)));
  // Saving the key already remembered returns false and leaves both exported lists empty.
  api::StoreChanges none = Written(stores);
  EXPECT_TRUE(none.identities.empty());
  EXPECT_TRUE(none.replaced_identities.empty());

  // A new address is saved, not replaced.
  EXPECT_FALSE(stores.identity.SaveIdentity(kBob, Key(7)));
  // A different key is saved and replaced.
  EXPECT_TRUE(stores.identity.SaveIdentity(kAlice, Key(2)));
  // Alice is listed before Bob by name order; only Alice, whose key changed, is replaced, and from
  // then on her new key is the trusted one.
  api::StoreChanges changes = Written(stores);
  EXPECT_EQ((std::vector<PeerAddress>{kAlice, kBob}),
            Firsts(changes.identities));
  EXPECT_EQ(EncodedKey(2), Plain(changes.identities[0].data));
  EXPECT_EQ(std::vector<PeerAddress>{kAlice}, changes.replaced_identities);
  EXPECT_TRUE(
      stores.identity.IsTrustedIdentity(kAlice, Key(2), Direction::kSending));
}

TEST(IdentityStore, LocalIdentity) {
  IdentityStore store;
  Status empty = store.LoadLocal({}, 0);
  ASSERT_FALSE(empty.ok());
  // An empty key pair record fails with the same text as an empty identity key.
  EXPECT_EQ("no key type identifier", empty.error().message);

  std::vector<uint8_t> scalar(32, 3);
  proto::IdentityKeyPair pair{
      Key(4),
      proto::PrivateKey(std::span<const uint8_t, 32>(scalar.data(), 32))};
  // A serialized pair with public Key(4) and a 32-byte private scalar loads, and registration id 0
  // is accepted as given.
  ASSERT_TRUE(store.LoadLocal(proto::SerializeIdentityKeyPair(pair), 0).ok());
  EXPECT_EQ(Key(4), store.GetIdentityKeyPair().public_key);
  EXPECT_EQ(0u, store.GetLocalRegistrationId());
}

TEST(SessionStore, CopiesAreIndependentAndExportIsInAddressOrder) {
  ProtocolStores stores;
  proto::RecordStructure record;
  record.current_session.emplace().session_version = 3;
  // Version 3 is what the later checks tell apart from the changed copy's 4.
  ASSERT_TRUE(stores.sessions.Load(kAlice, proto::Encode(record)).ok());

  std::optional<proto::RecordStructure> loaded =
      stores.sessions.LoadSession(kAlice);
  ASSERT_TRUE(loaded.has_value());
  // Changing the returned copy must not reach the store: the next LoadSession still sees version
  // 3.
  loaded->current_session->session_version = 4;
  EXPECT_EQ(
      3u,
      stores.sessions.LoadSession(kAlice)->current_session->session_version);
  EXPECT_FALSE(stores.sessions.LoadSession(kBob).has_value());
  EXPECT_TRUE(Written(stores).sessions.empty());  // loaded, never stored

  // Each store puts its address in the stored set, even one never loaded; export sorts byte-wise,
  // so "al", a prefix of "alice", comes first whatever the order of the calls.
  stores.sessions.StoreSession({"bob", 2}, *loaded);
  stores.sessions.StoreSession({"alice", 9}, *loaded);
  stores.sessions.StoreSession({"al", 3}, *loaded);
  api::StoreChanges changes = Written(stores);
  EXPECT_EQ((std::vector<PeerAddress>{{"al", 3}, {"alice", 9}, {"bob", 2}}),
            Firsts(changes.sessions));
  proto::RecordStructure written;
  // The exported bytes decode to the changed record, version 4.
  ASSERT_TRUE(proto::Decode(changes.sessions[0].data, &written));
  EXPECT_EQ(4u, written.current_session->session_version);
}

TEST(SessionStore, UnreadableRecord) {
  SessionStore store;
  std::vector<uint8_t> bad = {0x0a, 0x05};
  // Load(address, bytes) decodes at once, so the session check's error text comes back from this
  // call.
  Status s = store.Load(kAlice, bad);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ("invalid session: failed to decode session record protobuf",
            s.error().message);
}

TEST(PreKeyStores, MapKeyIsTheEntryId) {
  ProtocolStores stores;
  // Every record names id 9 but is loaded under entry id 7; lookups go by 7, and the pre-key
  // record still reports its own 9.
  ASSERT_TRUE(stores.pre_keys.Load(7, PreKeyRecord(9)).ok());
  ASSERT_TRUE(stores.signed_pre_keys.Load(7, SignedRecord(9)).ok());
  ASSERT_TRUE(stores.kyber_pre_keys.Load(7, SignedRecord(9)).ok());
  EXPECT_EQ(9u, stores.pre_keys.GetPreKey(7)->id);
  EXPECT_TRUE(stores.signed_pre_keys.GetSignedPreKey(7).ok());
  EXPECT_TRUE(stores.kyber_pre_keys.GetKyberPreKey(7).ok());

  // Id 9 exists only inside the records, so each store gives its own missing-id error; the
  // one-time store's also carries kInvalidPreKeyId.
  Result<proto::PreKeyRecordStructure> one_time = stores.pre_keys.GetPreKey(9);
  ASSERT_FALSE(one_time.ok());
  EXPECT_EQ("invalid prekey identifier", one_time.error().message);
  EXPECT_EQ(proto::ErrorCode::kInvalidPreKeyId, one_time.error().code);
  Result<proto::SignedPreKeyRecordStructure> signed_key =
      stores.signed_pre_keys.GetSignedPreKey(9);
  ASSERT_FALSE(signed_key.ok());
  EXPECT_EQ("invalid signed prekey identifier", signed_key.error().message);
  Result<proto::SignedPreKeyRecordStructure> kyber =
      stores.kyber_pre_keys.GetKyberPreKey(9);
  ASSERT_FALSE(kyber.ok());
  EXPECT_EQ("invalid Kyber prekey identifier", kyber.error().message);
}

TEST(PreKeyStores, LaterDuplicateWinsAndBadRecordsFail) {
  PreKeyStore store;
  ASSERT_TRUE(store.Load(7, PreKeyRecord(1)).ok());
  ASSERT_TRUE(store.Load(7, PreKeyRecord(2)).ok());
  // The later record under 7 replaces the first, so GetPreKey(7) sees id 2.
  EXPECT_EQ(2u, store.GetPreKey(7)->id);
  std::vector<uint8_t> bad = {0x08};
  // All three stores reject the same unreadable bytes with one shared message.
  EXPECT_EQ("protobuf encoding was invalid",
            store.Load(8, bad).error().message);
  SignedPreKeyStore signed_store;
  EXPECT_EQ("protobuf encoding was invalid",
            signed_store.Load(8, bad).error().message);
  KyberPreKeyStore kyber_store;
  EXPECT_EQ("protobuf encoding was invalid",
            kyber_store.Load(8, bad).error().message);
}

TEST(PreKeyStores, SaveAndRemoveInEitherOrder) {
  ProtocolStores stores;
  proto::PreKeyRecordStructure record;
  record.id = 5;

  // Trace: 5 saved then removed ends removed only; 6 is removed though never held; 7 removed then
  // saved ends saved only; 8 is saved. Export: records {7, 8}, removed {5, 6}, both ascending.
  stores.pre_keys.SavePreKey(5, record);
  stores.pre_keys.RemovePreKey(5);
  stores.pre_keys.RemovePreKey(6);  // never held
  stores.pre_keys.SavePreKey(8, record);
  stores.pre_keys.RemovePreKey(7);
  stores.pre_keys.SavePreKey(7, record);

  api::StoreChanges changes = Written(stores);
  EXPECT_EQ((std::vector<uint32_t>{7, 8}), Firsts(changes.pre_keys));
  EXPECT_EQ((std::vector<uint32_t>{5, 6}), changes.removed_pre_keys);
  EXPECT_FALSE(stores.pre_keys.GetPreKey(5).ok());
}

TEST(PreKeyStores, KyberUsedListedOnceAndRecordNotExported) {
  ProtocolStores stores;
  ASSERT_TRUE(stores.kyber_pre_keys.Load(3, SignedRecord(3)).ok());
  // Marking twice, and marking id 1 that was never loaded, each land in the used set once,
  // ascending: {1, 3}.
  stores.kyber_pre_keys.MarkKyberPreKeyUsed(3);
  stores.kyber_pre_keys.MarkKyberPreKeyUsed(3);
  stores.kyber_pre_keys.MarkKyberPreKeyUsed(1);
  EXPECT_TRUE(stores.kyber_pre_keys.GetKyberPreKey(3).ok());  // kept

  proto::SignedPreKeyRecordStructure saved;
  saved.id = 2;
  stores.signed_pre_keys.SaveSignedPreKey(2, saved);
  // Records are exported only from each store's saved set; marking used adds none, so 4 is the
  // only Kyber record listed.
  stores.kyber_pre_keys.SaveKyberPreKey(4, saved);

  api::StoreChanges changes = Written(stores);
  EXPECT_EQ((std::vector<uint32_t>{1, 3}), changes.used_kyber_pre_keys);
  EXPECT_EQ(std::vector<uint32_t>{4}, Firsts(changes.kyber_pre_keys));
  EXPECT_EQ(std::vector<uint32_t>{2}, Firsts(changes.signed_pre_keys));
  // The exported bytes are the record's plain encoding.
  EXPECT_EQ(proto::Encode(saved), changes.signed_pre_keys[0].data);
}

}  // namespace
}  // namespace velmo::store
