// Building the stores from a snapshot and exporting the changes.
#include "api/protocol/store_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "api/protocol/tests/test_keys.h"
#include "api/protocol/tests/written_changes.h"
#include "wire/codec.h"

namespace velmo::api {
namespace {

using testing::Fill;
using testing::PreKeyRecordWith;
using testing::Secret;
using testing::SignedRecordWith;
using testing::TestIdentity;
using testing::WrittenChanges;

// kAlice also serves as the step address in the build and lend tests below.
const PeerAddress kAlice{"alice", 1};
const PeerAddress kBob{"bob", 2};

StoreSnapshot ValidSnapshot() {
  StoreSnapshot s;
  s.identity_key_pair = TestIdentity().key_pair;
  s.registration_id = 0;  // accepted
  return s;
}

// Fill(32, fill, 5) gives 33 bytes: type byte 5 followed by 32 copies of fill. value() assumes the
// decode succeeds.
proto::PublicKey Key(uint8_t fill) {
  return proto::DecodePublicKey(Fill(32, fill, 5)).value();
}

// A session record of `version` with one archived state.
SecretBytes SessionRecord(uint32_t version) {
  proto::RecordStructure r;
  // emplace creates the current session in place, so only its version needs setting.
  r.current_session.emplace().session_version = version;
  // The archived state goes in as opaque bytes; the tests compare records only through their
  // encodings.
  r.previous_sessions.push_back(proto::SharedBytes(Secret({0x08, 0x03})));
  return proto::Encode(r);
}

// Alice appears twice, and the second entry (fill 2) must win. Bob's entry carries one extra byte
// but still loads as Key(3). The pre-key is stored under entry id 7 while its record says 9: it is
// found by 7 and not by 9, yet reports id 9. Both signed entries use id 1, and the later one
// (record id 5) replaces the first.
TEST(StoreFrame, LaterEntriesWinAndIdsComeFromTheEntry) {
  StoreSnapshot s = ValidSnapshot();
  s.registration_id = 4321;
  s.identities = {{kAlice, Secret(Fill(32, 1, 5))},
                  {kAlice, Secret(Fill(32, 2, 5))},
                  {kBob, Secret(Fill(33, 3, 5))}};  // 34 bytes
  s.pre_keys = {{7, PreKeyRecordWith(9, {}, {})}};
  s.signed_pre_keys = {{1, SignedRecordWith(1, {})},
                       {1, SignedRecordWith(5, {})}};
  Outcome<store::ProtocolStores> built = BuildStores(std::move(s));
  ASSERT_TRUE(built.ok()) << built.error().message;
  store::ProtocolStores& stores = built.value();
  EXPECT_EQ(Key(2), stores.identity.GetIdentity(kAlice));
  EXPECT_EQ(Key(3), stores.identity.GetIdentity(kBob));
  EXPECT_EQ(4321u, stores.identity.GetLocalRegistrationId());
  EXPECT_EQ(9u, stores.pre_keys.GetPreKey(7)->id);
  EXPECT_FALSE(stores.pre_keys.GetPreKey(9).ok());
  EXPECT_EQ(5u, stores.signed_pre_keys.GetSignedPreKey(1)->id);

  // Nothing was touched: nothing to export.
  EXPECT_EQ(StoreChanges{}, WrittenChanges(stores));
}

// Sessions are stored bob, alice, al but must export sorted as al, alice, bob.
TEST(StoreFrame, ExportListsEveryChangeInOrder) {
  StoreSnapshot s = ValidSnapshot();
  s.identities = {{kAlice, Secret(Fill(33, 1, 5))}};  // 34 bytes kept as 33
  Outcome<store::ProtocolStores> built = BuildStores(std::move(s));
  ASSERT_TRUE(built.ok());
  store::ProtocolStores& stores = built.value();

  proto::RecordStructure record;
  record.current_session.emplace().session_version = 4;
  stores.sessions.StoreSession({"bob", 2}, record);
  stores.sessions.StoreSession({"alice", 9}, record);
  stores.sessions.StoreSession({"al", 3}, record);
  // Alice's loaded 33-byte key differs from Key(8), so saving it reports a replacement and lists
  // her in replaced_identities.
  EXPECT_TRUE(stores.identity.SaveIdentity(kAlice, Key(8)));
  // Bob had no identity, so the save reports false, yet the new key is still exported.
  EXPECT_FALSE(stores.identity.SaveIdentity(kBob, Key(9)));
  // A pre-key saved and then removed in the same call ends up only in removed_pre_keys.
  stores.pre_keys.SavePreKey(5, {});
  stores.pre_keys.RemovePreKey(5);
  stores.pre_keys.RemovePreKey(2);
  stores.signed_pre_keys.SaveSignedPreKey(3, {});
  stores.kyber_pre_keys.MarkKyberPreKeyUsed(6);
  // Marking the same Kyber id twice exports it once.
  stores.kyber_pre_keys.MarkKyberPreKeyUsed(6);

  StoreChanges changes = WrittenChanges(stores);
  ASSERT_EQ(3u, changes.sessions.size());
  EXPECT_EQ((PeerAddress{"al", 3}), changes.sessions[0].address);
  EXPECT_EQ((PeerAddress{"alice", 9}), changes.sessions[1].address);
  EXPECT_EQ((PeerAddress{"bob", 2}), changes.sessions[2].address);
  EXPECT_EQ(proto::Encode(record), changes.sessions[0].data);
  EXPECT_EQ((std::vector<AddressedRecord>{{kAlice, Secret(Fill(32, 8, 5))},
                                          {kBob, Secret(Fill(32, 9, 5))}}),
            changes.identities);
  EXPECT_EQ(std::vector<PeerAddress>{kAlice}, changes.replaced_identities);
  EXPECT_TRUE(changes.pre_keys.empty());
  // Ids come out ascending (2, 5), although 5 was removed first.
  EXPECT_EQ((std::vector<uint32_t>{2, 5}), changes.removed_pre_keys);
  ASSERT_EQ(1u, changes.signed_pre_keys.size());
  EXPECT_EQ(3u, changes.signed_pre_keys[0].id);
  EXPECT_TRUE(changes.kyber_pre_keys.empty());
  EXPECT_EQ(std::vector<uint32_t>{6}, changes.used_kyber_pre_keys);

  // The reply's changes, written straight from the stores, are the
  // encoding of these lists.
  wire::ByteWriter direct, listed;
  // StoreExport writes straight from the stores; its bytes must equal the encoding of the
  // read-back lists.
  Write(direct, StoreExport{stores});
  wire::Write(listed, changes);
  EXPECT_TRUE(std::ranges::equal(direct.view(), listed.view()));
}

// A build that names the step's address decodes that record in its walk;
// what it builds, fails with and hands out must be what a build that only
// checks it gives.
TEST(StoreFrame, TheStepsRecordReadByTheBuildIsWhatALoadReads) {
  // These bytes stand for a record that fails to decode, in the cases named bad.
  const SecretBytes bad = Secret({0x0a, 0x05});
  const PeerAddress kAl{"al", 1};
  struct Case {
    const char* what;
    std::vector<AddressedRecord> sessions;
  };
  const Case cases[] = {
      {"only the step's record", {{kAlice, SessionRecord(3)}}},
      {"a later entry replaces it",
       {{kAlice, SessionRecord(3)},
        {kBob, SessionRecord(4)},
        {kAlice, SessionRecord(5)}}},
      {"no record for the step",
       {{kBob, SessionRecord(4)}, {kAl, SessionRecord(2)}}},
      {"the step's record is bad", {{kAlice, bad}, {kBob, SessionRecord(4)}}},
      {"a bad one before the step's",
       {{kBob, bad}, {kAlice, SessionRecord(3)}}},
      {"a bad one after the step's good one",
       {{kAlice, SessionRecord(3)}, {kBob, bad}}},
      {"a bad later entry for the step",
       {{kAlice, SessionRecord(3)}, {kAlice, bad}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    StoreSnapshot s = ValidSnapshot();
    s.sessions = c.sessions;
    wire::ByteWriter encoded;
    wire::Write(encoded, s);
    // Encoding and reading back as a StoreSnapshotView lets the build work from the same wire
    // bytes a real call gets.
    wire::ByteReader reader(encoded.view());
    StoreSnapshotView view;
    ASSERT_TRUE(wire::Read(reader, &view));

    store::ProtocolStores checked, read;
    // The plain build only checks records, while the one given kAlice decodes her record during
    // its walk. Both must succeed or fail together, with the same engine error.
    proto::Status plain = BuildStoresInto(view, &checked);
    proto::Status early = BuildStoresInto(view, &read, &kAlice);
    ASSERT_EQ(plain.ok(), early.ok());
    if (!plain.ok()) {
      EXPECT_EQ(ToEngineError(plain.error()), ToEngineError(early.error()));
      continue;
    }
    // kAlice is loaded twice to show the first load does not use up the record the build decoded.
    // kAl has a record in only one case.
    for (const PeerAddress& address : {kAlice, kAlice, kBob, kAl}) {
      std::optional<proto::RecordStructure> want =
          checked.sessions.LoadSession(address);
      std::optional<proto::RecordStructure> got =
          read.sessions.LoadSession(address);
      ASSERT_EQ(want.has_value(), got.has_value());
      if (want) {
        EXPECT_EQ(proto::Encode(*want), proto::Encode(*got));
      }
    }
    // Stored back unchanged, as a step that only edited it stores it: the
    // reply copies from the same bytes.
    for (store::ProtocolStores* stores : {&checked, &read}) {
      std::optional<proto::RecordStructure> loaded =
          stores->sessions.LoadSession(kAlice);
      if (loaded) {
        // Storing back with empty RecordEdits mimics a step that only edited the record, so the
        // export copies the same bytes.
        stores->sessions.StoreSession(kAlice, *std::move(loaded),
                                      proto::RecordEdits{});
      }
    }
    // Both builds must export identical changes after the store-back.
    EXPECT_EQ(WrittenChanges(checked), WrittenChanges(read));
  }
}

// The step's record decoded by the build is lent where the stores keep it;
// any other is lent as a copy. Either way a step must see what a load
// gives, keep its changes only by storing the record back, and a step
// that fails (drops the record) must leave the stores as they were.
TEST(StoreFrame, ALentRecordIsKeptOnlyWhenStoredBack) {
  StoreSnapshot s = ValidSnapshot();
  s.sessions = {{kAlice, SessionRecord(3)}, {kBob, SessionRecord(4)}};
  wire::ByteWriter encoded;
  wire::Write(encoded, s);
  wire::ByteReader reader(encoded.view());
  StoreSnapshotView view;
  ASSERT_TRUE(wire::Read(reader, &view));
  auto version = [](store::SessionStore& sessions) {
    return sessions.LoadSession(kAlice)->current_session->session_version;
  };

  std::vector<StoreChanges> written;
  // Three runs: the step is Alice (her record is lent in place), Bob (Alice's record is lent as a
  // copy), or none.
  for (const PeerAddress* step :
       std::initializer_list<const PeerAddress*>{&kAlice, &kBob, nullptr}) {
    SCOPED_TRACE(step != nullptr ? step->name : "no step address");
    store::ProtocolStores stores;
    ASSERT_TRUE(BuildStoresInto(view, &stores, step).ok());
    store::SessionStore& sessions = stores.sessions;
    // An address with no record lends nothing.
    EXPECT_FALSE(sessions.LendSession({"carol", 1}));
    {
      store::SessionStore::Lent failed = sessions.LendSession(kAlice);
      ASSERT_TRUE(failed);
      // This edit is dropped when failed goes out of scope without being stored, standing in for a
      // failing step.
      failed->current_session->session_version = 9;
      EXPECT_EQ(3u, version(sessions));  // a load meanwhile: the snapshot's
      if (step == &kAlice) {
        // While Alice's record is lent from where the stores keep it, storing any other record for
        // her throws.
        EXPECT_THROW(sessions.StoreSession(kAlice, proto::RecordStructure{}),
                     std::logic_error);
      }
    }
    // After the unstored lend, the snapshot's version 3 remains and there is nothing to export.
    EXPECT_EQ(3u, version(sessions));
    EXPECT_EQ(StoreChanges{}, WrittenChanges(stores));

    store::SessionStore::Lent lent = sessions.LendSession(kAlice);
    ASSERT_TRUE(lent);
    EXPECT_EQ(3u, lent->current_session->session_version);
    lent->current_session->session_version = 7;
    // Storing the lent record back is what keeps version 7 and yields exactly one written session.
    sessions.StoreSession(kAlice, std::move(lent), proto::RecordEdits{});
    EXPECT_EQ(7u, version(sessions));
    written.push_back(WrittenChanges(stores));
    ASSERT_EQ(1u, written.back().sessions.size());
  }
  // All three lending modes must export the same changes.
  EXPECT_EQ(written[0], written[1]);
  EXPECT_EQ(written[0], written[2]);
}

TEST(StoreFrame, DefaultSnapshotDoesNotBuild) {
  // A default snapshot has no identity key pair, so the build fails with InvalidKey and the
  // message "no key type identifier".
  Outcome<store::ProtocolStores> built = BuildStores(StoreSnapshot{});
  ASSERT_FALSE(built.ok());
  EXPECT_EQ((EngineError{ErrorKind::InvalidKey, "no key type identifier"}),
            ToEngineError(built.error()));
}

}  // namespace
}  // namespace velmo::api
