/*
 * Checks the session-state accessors and the record bookkeeping built on SessionStructure,
 * RecordStructure and Chain. UsableState builds a fully populated state that every accessor reads.
 * Each failure case then damages one field and expects the matching accessor to fail with
 * kInvalidSessionStructure and an "invalid session: " message. Other tests check the caps with
 * their drop-oldest rules: 40 archived sessions, 5 receiver chains and 2000 kept message keys.
 * They also check how archiving and promotion order the archive, what archiving strips, how kept
 * message keys are taken, and the time window for sending.
 */
#include "protocol/session_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "protocol/log.h"
#include "protocol/tests/log_capture.h"
#include "protocol/tests/test_util.h"

namespace velmo::proto {
namespace {

using testing::Pattern;
using testing::Vec;

// The 33 bytes are a type byte 5 followed by 32 bytes counting up from start, so distinct starts
// give distinct keys; tests use them to name receiver chains.
PublicKey KeyOf(uint8_t start) {
  return DecodePublicKey(Pattern(start, 32, 5)).value();
}

// The private scalar is the fixed run 0x70..0x8f, so every call yields the same pair; the
// comparison against a fresh call's public key relies on this.
KeyPair RatchetPair() {
  std::vector<uint8_t> scalar = Pattern(0x70, 32);
  return KeyPair(PrivateKey(std::span<const uint8_t, 32>(scalar.data(), 32)));
}

// The fill byte tells chains apart, and the index is what tests read back through SenderChainKey
// and ReceiverChainKey.
ChainKeyValue ChainKeyOf(uint8_t fill, uint32_t index) {
  ChainKeyValue v;
  std::fill(v.key.data(), v.key.data() + 32, fill);
  v.index = index;
  return v;
}

// A complete, usable state: every read below succeeds on it.
SessionStructure UsableState() {
  SessionStructure s;
  s.session_version = 4;
  s.local_identity_public.assign(Pattern(0x10, 32, 5));
  s.remote_identity_public.assign(Pattern(0x30, 32, 5));
  s.root_key.assign(Pattern(0x50, 32));
  // Sender chain index 3 is the value the first test reads back.
  SetSenderChain(s, RatchetPair(), ChainKeyOf(0xbb, 3));
  AddReceiverChain(s, KeyOf(0xd0), ChainKeyOf(0xcc, 0));
  // The pending PreKey entry is created here with a 33-byte base key; the sending-window test
  // later gives it a timestamp.
  s.pending_pre_key.emplace().base_key.assign(Pattern(0xe0, 32, 5));
  return s;
}

TEST(SessionState, UsableStateReadsBack) {
  SessionStructure s = UsableState();
  EXPECT_EQ(4u, SessionVersion(s));
  EXPECT_TRUE(LocalIdentityKey(s).ok());
  ASSERT_TRUE(RemoteIdentityKey(s).ok());
  EXPECT_TRUE(RemoteIdentityKey(s)->has_value());
  Result<ChainKeyValue> sending = SenderChainKey(s);
  ASSERT_TRUE(sending.ok());
  EXPECT_EQ(3u, sending->index);
  EXPECT_EQ(RatchetPair().public_key, *SenderRatchetKey(s));
  EXPECT_TRUE(SenderRatchetPrivateKey(s).ok());
  Result<Chain*> chain = FindReceiverChain(s, KeyOf(0xd0));
  ASSERT_TRUE(chain.ok());
  ASSERT_NE(nullptr, *chain);
  EXPECT_TRUE(ReceiverChainKey(**chain).ok());
  // An unknown ratchet key is an ok result holding nullptr, not a failure.
  EXPECT_EQ(nullptr, *FindReceiverChain(s, KeyOf(0x01)));
  ASSERT_TRUE(PendingPreKeyBaseKey(s).ok());
  EXPECT_TRUE(PendingPreKeyBaseKey(s)->has_value());

  // The state survives its own encoding.
  SessionStructure again;
  // Round trip: the encodings are compared rather than the structures, so any field lost or
  // altered by Decode shows up as a byte difference.
  ASSERT_TRUE(Decode(Encode(s), &again));
  EXPECT_EQ(Vec(Encode(s)), Vec(Encode(again)));
}

// A default-constructed state has version 0, which SessionVersion reports as 2.
TEST(SessionState, VersionZeroReadsAsTwo) {
  SessionStructure s;
  EXPECT_EQ(2u, SessionVersion(s));
}

TEST(SessionState, FieldReadFailures) {
  using Mutation = std::function<void(SessionStructure&)>;
  using Read = std::function<Status(SessionStructure&)>;
  // Collapses any Result into a Status, so accessors with different value types fit one table.
  auto status = [](const auto& result) {
    return result.ok() ? Status::Ok() : Status(result.error());
  };
  Read local = [&](SessionStructure& s) { return status(LocalIdentityKey(s)); };
  Read remote = [&](SessionStructure& s) {
    return status(RemoteIdentityKey(s));
  };
  Read sender_key = [&](SessionStructure& s) {
    return status(SenderChainKey(s));
  };
  Read sender_private = [&](SessionStructure& s) {
    return status(SenderRatchetPrivateKey(s));
  };
  Read sender_public = [&](SessionStructure& s) {
    return status(SenderRatchetKey(s));
  };
  Read find = [&](SessionStructure& s) {
    return status(FindReceiverChain(s, KeyOf(0x01)));
  };
  Read receiver_key = [&](SessionStructure& s) {
    // Reads chain 0 directly; UsableState adds exactly one receiver chain.
    return status(ReceiverChainKey(s.receiver_chains.at(0)));
  };
  Read pending = [&](SessionStructure& s) {
    return status(PendingPreKeyBaseKey(s));
  };

  const struct {
    const char* name;
    Mutation mutate;
    Read read;
    const char* text;
  } kCases[] = {
      {"no own identity key", [](auto& s) { s.local_identity_public.clear(); },
       local, "invalid local identity key"},
      {"own identity key of 32 bytes",
       [](auto& s) { s.local_identity_public.assign(Pattern(0x10, 31, 5)); },
       local, "invalid local identity key"},
      {"peer identity key with type 0x06",
       [](auto& s) { s.remote_identity_public.assign(Pattern(0, 32, 6)); },
       remote, "invalid remote identity key"},
      {"no sending chain", [](auto& s) { s.sender_chain.reset(); }, sender_key,
       "missing sender chain"},
      {"no sending chain key",
       [](auto& s) { s.sender_chain->chain_key.reset(); }, sender_key,
       "missing sender chain key"},
      {"sending chain key of 31 bytes",
       [](auto& s) { s.sender_chain->chain_key->key.assign(Pattern(0, 31)); },
       sender_key, "invalid sender chain key"},
      {"private ratchet key of 33 bytes",
       [](auto& s) {
         // A 33-byte private ratchet key is rejected.
         s.sender_chain->sender_ratchet_key_private.assign(Pattern(0, 33));
       },
       sender_private, "invalid sender chain private ratchet key"},
      {"no sending chain, private key", [](auto& s) { s.sender_chain.reset(); },
       sender_private, "missing sender chain"},
      {"ratchet public key empty",
       [](auto& s) { s.sender_chain->sender_ratchet_key.clear(); },
       sender_public, "invalid sender chain ratchet key"},
      {"receiving chain key unreadable",
       [](auto& s) {
         // The lookup key KeyOf(0x01) matches no chain, yet the search still fails: a stored
         // ratchet key that does not decode is an error, not a skipped entry.
         s.receiver_chains[0].sender_ratchet_key.assign(Pattern(0, 5));
       },
       find, "invalid receiver chain ratchet key"},
      {"no receiving chain key",
       [](auto& s) { s.receiver_chains[0].chain_key.reset(); }, receiver_key,
       "missing receiver chain key"},
      {"receiving chain key of 33 bytes",
       [](auto& s) {
         s.receiver_chains[0].chain_key->key.assign(Pattern(0, 33));
       },
       receiver_key, "invalid receiver chain key"},
      {"pending base key empty",
       [](auto& s) { s.pending_pre_key->base_key.clear(); }, pending,
       "invalid pending PreKey message base key"},
  };
  // Each case starts from a fresh usable state, so one mutation never leaks into the next case.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    SessionStructure s = UsableState();
    // The read must succeed before the mutation, proving the later failure comes from that one
    // change.
    ASSERT_TRUE(c.read(s).ok());
    c.mutate(s);
    Status got = c.read(s);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(ErrorCode::kInvalidSessionStructure, got.error().code);
    // Every message is the common "invalid session: " prefix followed by the case's own text.
    EXPECT_EQ(std::string("invalid session: ") + c.text, got.error().message);
  }

  // No peer identity key is "none", not a failure.
  SessionStructure s = UsableState();
  // An absent peer key reads as ok with no value, whereas a present key with a wrong type byte
  // fails.
  s.remote_identity_public.clear();
  ASSERT_TRUE(RemoteIdentityKey(s).ok());
  EXPECT_FALSE(RemoteIdentityKey(s)->has_value());
}

// Marks a state so that it can be recognised after archiving.
SessionStructure Numbered(uint32_t n) {
  // The registration id is used only as a marker to tell states apart once archived.
  SessionStructure s;
  s.session_version = 3;
  s.remote_registration_id = n;
  return s;
}

// Returns 0 when the entry fails to decode; 0 is also a real marker, so the EXPECT is what catches
// the failure.
uint32_t ArchivedNumber(const RecordStructure& r, size_t i) {
  Result<SessionStructure> s = ArchivedState(r, i);
  EXPECT_TRUE(s.ok());
  return s.ok() ? s->remote_registration_id : 0;
}

// The first ArchiveCurrentState on an empty record only sets the current state. Each later call
// pushes the old current to the front of the archive. After 0..40 the current state is 40 and the
// archive holds 39..0. Archiving 41 pushes 40 to the front and drops 0.
TEST(SessionState, FortyFirstArchivePushesOutTheOldest) {
  RecordStructure record;
  ArchiveCurrentState(record, Numbered(0));
  EXPECT_TRUE(record.previous_sessions.empty());
  for (uint32_t n = 1; n <= 40; n++) ArchiveCurrentState(record, Numbered(n));
  ASSERT_EQ(40u, record.previous_sessions.size());
  EXPECT_EQ(39u, ArchivedNumber(record, 0));  // most recent first
  EXPECT_EQ(0u, ArchivedNumber(record, 39));

  ArchiveCurrentState(record, Numbered(41));
  ASSERT_EQ(40u, record.previous_sessions.size());
  EXPECT_EQ(41u, record.current_session->remote_registration_id);
  EXPECT_EQ(40u, ArchivedNumber(record, 0));
  EXPECT_EQ(1u, ArchivedNumber(record, 39));  // 0 is gone
}

// Archiving the unanswered state, which happens when Numbered(2) replaces it, strips both pending
// PreKey parts but keeps the sender chain.
TEST(SessionState, ArchivedStatesLoseTheirPendingParts) {
  RecordStructure record;
  SessionStructure unanswered = UsableState();
  unanswered.pending_kyber_pre_key.emplace().pre_key_id = 3;
  ArchiveCurrentState(record, unanswered);
  ArchiveCurrentState(record, Numbered(2));
  Result<SessionStructure> archived = ArchivedState(record, 0);
  ASSERT_TRUE(archived.ok());
  EXPECT_FALSE(archived->pending_pre_key.has_value());
  EXPECT_FALSE(archived->pending_kyber_pre_key.has_value());
  EXPECT_TRUE(archived->sender_chain.has_value());
}

// Trace: after 0..40 the current state is 40 and the archive holds 39..0. Promoting index 2 (37)
// first removes it, leaving 39 entries, then pushes 40 to the front, giving 40, 39, 38, 36, ...,
// 0. Archiving before removing would briefly hold 41 entries and drop 0.
TEST(SessionState, PromotingMakesRoomBeforeArchiving) {
  RecordStructure record;
  for (uint32_t n = 0; n <= 40; n++) ArchiveCurrentState(record, Numbered(n));
  // Archived: 39, 38, ..., 0; current 40. Promote the third archived (37).
  Result<SessionStructure> third = ArchivedState(record, 2);
  ASSERT_TRUE(third.ok());
  EXPECT_EQ(37u, third->remote_registration_id);
  PromoteArchivedState(record, 2, std::move(*third));
  EXPECT_EQ(37u, record.current_session->remote_registration_id);
  ASSERT_EQ(40u, record.previous_sessions.size());
  EXPECT_EQ(40u, ArchivedNumber(record, 0));
  EXPECT_EQ(39u, ArchivedNumber(record, 1));
  EXPECT_EQ(38u, ArchivedNumber(record, 2));
  EXPECT_EQ(36u, ArchivedNumber(record, 3));
  EXPECT_EQ(0u, ArchivedNumber(record, 39));  // nothing was dropped
}

TEST(SessionState, UndecodableArchivedEntry) {
  RecordStructure record;
  // These bytes fail to decode; the failure appears only when the entry is read through
  // ArchivedState.
  record.previous_sessions.emplace_back(SecretBytes{0xff, 0xff});
  Result<SessionStructure> s = ArchivedState(record, 0);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ("invalid session: failed to decode previous session protobuf",
            s.error().message);
}

// UsableState's chain plus four more makes five. The sixth drops the first one, keyed by 0xd0, and
// the new chain is appended last.
TEST(SessionState, SixthReceivingChainPushesOutTheFirst) {
  SessionStructure s = UsableState();  // one chain, key 0xd0...
  for (uint8_t k = 1; k <= 4; k++)
    AddReceiverChain(s, KeyOf(k), ChainKeyOf(k, 0));
  ASSERT_EQ(5u, s.receiver_chains.size());

  // The capture starts here, so only the trimming line is counted.
  velmo::testing::LogCapture capture;
  AddReceiverChain(s, KeyOf(0x60), ChainKeyOf(6, 9));

  ASSERT_EQ(5u, s.receiver_chains.size());
  EXPECT_EQ(nullptr, *FindReceiverChain(s, KeyOf(0xd0)));
  Result<Chain*> newest = FindReceiverChain(s, KeyOf(0x60));
  ASSERT_NE(nullptr, *newest);
  EXPECT_EQ(&s.receiver_chains.back(), *newest);
  EXPECT_EQ(9u, ReceiverChainKey(**newest)->index);
  ASSERT_EQ(1u, capture.lines().size());
  // The log line names the hex of the sender ratchet public key's 33-byte encoding, and its count
  // is 6, the number of chains before trimming.
  std::string ratchet_hex = Hex(SenderRatchetKey(s)->Encode().data(), 33);
  EXPECT_EQ("Trimming excessive receiver_chain for session with base key " +
                ratchet_hex + ", chain count: 6",
            capture.lines()[0]);
}

// Kept keys are stored newest first. The 2001st pushes out index 0 at the back, and taking a
// dropped index is ok but empty.
TEST(SessionState, TwoThousandFirstMessageKeyPushesOutTheOldest) {
  Chain chain;
  // Pattern's start is a byte, so the seeds repeat every 256 entries; only the indexes need to be
  // unique.
  for (uint32_t i = 0; i < 2000; i++) KeepMessageKey(chain, i, Pattern(i, 32));
  ASSERT_EQ(2000u, chain.message_keys.size());
  EXPECT_EQ(1999u, chain.message_keys.front().index);  // newest first
  EXPECT_EQ(0u, chain.message_keys.back().index);

  KeepMessageKey(chain, 2000, Pattern(7, 32));
  ASSERT_EQ(2000u, chain.message_keys.size());
  EXPECT_EQ(2000u, chain.message_keys.front().index);
  EXPECT_EQ(1u, chain.message_keys.back().index);
  Result<std::optional<KeptMessageKey>> gone = TakeMessageKey(chain, 0);
  ASSERT_TRUE(gone.ok());
  EXPECT_FALSE(gone->has_value());
}

TEST(SessionState, KeepingManyAtOnceEqualsKeepingOneByOne) {
  // Batch sizes cover no keys, a few keys, an overflow of the 2000 cap once the 100 earlier keys
  // are counted (2050 in total, so 50 dropped), and a batch that alone exceeds the cap.
  for (size_t skipped : {0, 5, 1950, 2500}) {
    SCOPED_TRACE(skipped);
    Chain one_by_one;
    for (uint32_t i = 0; i < 100; i++) {
      KeepMessageKey(one_by_one, i, Pattern(i, 32));
    }
    // The copy is taken after the first 100 keys, so both chains start equal before the two ways
    // of adding diverge.
    Chain batched = one_by_one;
    std::vector<MessageKey> batch;
    for (uint32_t i = 100; i < 100 + skipped; i++) {
      KeepMessageKey(one_by_one, i, Pattern(i, 32));
      // The batch is built in ascending index order, the same order as the one-by-one calls.
      batch.emplace_back().index = i;
      batch.back().seed.assign(Pattern(i, 32));
    }
    KeepMessageKeys(batched, std::move(batch));
    ASSERT_EQ(one_by_one.message_keys.size(), batched.message_keys.size());
    for (size_t k = 0; k < batched.message_keys.size(); k++) {
      ASSERT_EQ(one_by_one.message_keys[k].index,
                batched.message_keys[k].index);
      ASSERT_EQ(one_by_one.message_keys[k].seed, batched.message_keys[k].seed);
    }
  }
}

// Taking returns the key and removes it; a second take of the same index is ok but empty.
TEST(SessionState, TakingAKeptKeyRemovesIt) {
  Chain chain;
  KeepMessageKey(chain, 3, Pattern(3, 32));
  KeepMessageKey(chain, 4, Pattern(4, 32));
  Result<std::optional<KeptMessageKey>> taken = TakeMessageKey(chain, 3);
  ASSERT_TRUE(taken.ok() && taken->has_value());
  // An entry stored with a seed comes back as the KeyBytes alternative, holding that seed.
  EXPECT_EQ(Pattern(3, 32), Vec(std::get<KeyBytes>(**taken)));
  EXPECT_EQ(1u, chain.message_keys.size());
  EXPECT_FALSE(TakeMessageKey(chain, 3)->has_value());
}

// An entry without a seed needs a 32-byte cipher key, a 32-byte MAC key and a 16-byte IV. When a
// seed is present the explicit fields are not checked, so 1-byte ones pass.
TEST(SessionState, ExplicitKeyEntries) {
  auto entry = [](size_t cipher, size_t mac, size_t iv, size_t seed) {
    MessageKey k;
    k.index = 8;
    k.cipher_key.assign(cipher, 1);
    k.mac_key.assign(mac, 2);
    k.iv.assign(iv, 3);
    if (seed != 0) k.seed.assign(Pattern(9, seed));
    return k;
  };
  const struct {
    const char* name;
    MessageKey key;
    const char* error;  // nullptr: readable
  } kCases[] = {
      {"explicit keys", entry(32, 32, 16, 0), nullptr},
      {"seed and explicit keys is a seed entry", entry(1, 1, 1, 32), nullptr},
      {"cipher key of 31 bytes", entry(31, 32, 16, 0),
       "invalid message cipher key"},
      {"MAC key of 33 bytes", entry(32, 33, 16, 0), "invalid message MAC key"},
      {"IV of 15 bytes", entry(32, 32, 15, 0), "invalid message IV"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Chain chain;
    chain.message_keys.push_back(c.key);
    Result<std::optional<KeptMessageKey>> taken = TakeMessageKey(chain, 8);
    // The entry is removed even when it turns out to be invalid.
    EXPECT_TRUE(chain.message_keys.empty());  // removed whatever happens
    if (c.error == nullptr) {
      ASSERT_TRUE(taken.ok());
      EXPECT_TRUE(taken->has_value());
      // Entries without a seed come back as ExplicitMessageKeys; seeded ones do not.
      EXPECT_EQ(c.key.seed.empty(),
                std::holds_alternative<ExplicitMessageKeys>(**taken));
    } else {
      ASSERT_FALSE(taken.ok());
      EXPECT_EQ(std::string("invalid session: ") + c.error,
                taken.error().message);
    }
  }
}

// A pending PreKey blocks sending once it is more than thirty days old: exactly thirty days is
// still usable, one second more is not. A clock earlier than the set-up counts as usable. Once the
// pending entry is cleared its age no longer matters, and a state without a sender chain is never
// usable.
TEST(SessionState, UsableForSending) {
  const uint64_t kSetUp = 1767225600;
  // 30 × 86400 seconds.
  const uint64_t kThirtyDays = 2592000;
  SessionStructure s = UsableState();
  s.pending_pre_key->timestamp = kSetUp;
  EXPECT_TRUE(IsUsableForSending(s, kSetUp + kThirtyDays));
  EXPECT_FALSE(IsUsableForSending(s, kSetUp + kThirtyDays + 1));
  EXPECT_TRUE(IsUsableForSending(s, 0));  // clock before the set-up
  ClearPendingPreKey(s);
  EXPECT_TRUE(IsUsableForSending(s, kSetUp + 10 * kThirtyDays));
  s.sender_chain.reset();
  EXPECT_FALSE(IsUsableForSending(s, kSetUp));
}

}  // namespace
}  // namespace velmo::proto
