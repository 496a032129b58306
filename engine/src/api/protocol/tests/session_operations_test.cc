// Operations 2, 3 and 16 through the C entry points, between devices that
// keep their records the way the Dart side does: set-up in every form, the
// first message and its answer, and the edge cases whose outcome the caller
// sees (errors, and which changes come back).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/protocol/tests/dart_side.h"
#include "api/protocol/tests/reply_checks.h"
#include "protocol/log.h"
#include "protocol/tests/log_capture.h"
#include "protocol/messages.h"

namespace velmo::api {

using crypto::ByteView;
namespace {

using testing::B;
using testing::DartSide;
using testing::IsError;
using testing::Reply;

// Copies the characters one byte each with no terminating zero, so Text("hello") is five bytes and
// compares equal to a decrypted plaintext.
Bytes Text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}

using velmo::testing::LogCapture;

// Ok returns the value of a reply that must have succeeded.
template <class R>
R Ok(Reply<R> reply) {
  // Action 0 is success, while IsError treats 1 as an error. EXPECT rather than ASSERT lets the
  // test go on after a failed reply, which still hands back its value; the failure text joins the
  // error message and the fault.
  EXPECT_EQ(0, reply.action) << reply.error.message << reply.fault;
  return std::move(reply.value);
}

// The initiator's base key tells one session state from another, so the tests below use it to
// follow states as they are archived and promoted.
Bytes BaseKeyOf(const proto::SessionStructure& state) {
  return B(state.alice_base_key);
}

// Each test gets a fresh pair of devices whose records start empty, so set-ups in one test never
// leak into another.
class Devices : public ::testing::Test {
 protected:
  DartSide alice{{"alice", 1}};
  DartSide bob{{"bob", 2}};

  // Encrypting must succeed here; a failure is recorded and the test goes on with whatever value
  // the reply carried.
  EncryptResult Send(DartSide& from,
                     const DartSide& to,
                     std::string_view text) {
    return Ok(from.Encrypt(to.address(), Text(text)));
  }
  // Hands back the whole reply, not just its value, so tests can check errors as well as results.
  Reply<DecryptResult> Deliver(DartSide& to,
                               const DartSide& from,
                               const EncryptResult& m) {
    return to.Decrypt(from.address(), m.kind, m.ciphertext);
  }
  // After these three steps Alice's session has been answered, so every later message between the
  // two is an ordinary one. Each step depends on the one before it: Bob can only answer once he
  // holds the session made from the first message.
  void Establish() {
    Ok(alice.ProcessBundle(bob.address(), bob.Bundle(true, true)));
    Ok(Deliver(bob, alice, Send(alice, bob, "hello")));
    Ok(Deliver(alice, bob, Send(bob, alice, "hi")));
  }
};

// Runs through all four bundle forms, with and without a one-time pre-key and with and without a
// Kyber pre-key.
TEST_F(Devices, EverySetUpLeadsToAConversation) {
  for (bool one_time : {false, true}) {
    for (bool kyber : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "one-time " << one_time << ", Kyber " << kyber);
      DartSide a({"alice", 1});
      DartSide b({"bob", 2});
      const PreKeyBundle bundle = b.Bundle(one_time, kyber);
      const StoreChanges set_up = Ok(a.ProcessBundle(b.address(), bundle));
      ASSERT_EQ(1u, set_up.sessions.size());
      EXPECT_EQ(b.address(), set_up.sessions[0].address);
      ASSERT_EQ(1u, set_up.identities.size());
      EXPECT_EQ(b.identity_public(), B(set_up.identities[0].data));
      // The six empty lists show that set-up hands back only the new session and the remembered
      // identity.
      EXPECT_EQ(
          (StoreChanges{
              set_up.sessions, set_up.identities, {}, {}, {}, {}, {}, {}}),
          set_up);

      const EncryptResult first = Send(a, b, "first");
      EXPECT_EQ(SignalMessageKind::PreKey, first.kind);
      EXPECT_EQ(kyber ? 4 : 3, first.version);
      // The high four bits of the first ciphertext byte carry the version, e.g. 4 with Kyber gives
      // a leading byte of 0x4_.
      EXPECT_EQ(first.version, first.ciphertext[0] >> 4);

      const DecryptResult got = Ok(Deliver(b, a, first));
      EXPECT_EQ(Text("first"), B(got.plaintext));
      const StoreChanges c = got.changes;
      ASSERT_EQ(1u, c.sessions.size());
      EXPECT_EQ(a.address(), c.sessions[0].address);
      ASSERT_EQ(1u, c.identities.size());
      EXPECT_EQ(a.identity_public(), B(c.identities[0].data));
      // The one-time pre-key is removed only when the bundle offered one. The Kyber pre-key is
      // reported as used rather than removed, and only when the bundle had one.
      EXPECT_EQ(one_time ? std::vector<uint32_t>{*bundle.pre_key_id}
                         : std::vector<uint32_t>{},
                c.removed_pre_keys);
      EXPECT_EQ(kyber ? std::vector<uint32_t>{*bundle.kyber_pre_key_id}
                      : std::vector<uint32_t>{},
                c.used_kyber_pre_keys);
      EXPECT_TRUE(c.replaced_identities.empty() && c.pre_keys.empty() &&
                  c.signed_pre_keys.empty() && c.kyber_pre_keys.empty());

      const EncryptResult answer = Send(b, a, "answer");
      EXPECT_EQ(SignalMessageKind::Whisper, answer.kind);
      EXPECT_EQ(Text("answer"), B(Ok(Deliver(a, b, answer)).plaintext));
      // Alice has now read Bob's answer, so her next message no longer repeats the set-up data.
      EXPECT_EQ(SignalMessageKind::Whisper, Send(a, b, "and on").kind);
    }
  }
}

TEST_F(Devices, FailedSetUpsHandBackNothing) {
  // Bob's identity as remembered differs from the bundle's.
  PreKeyBundle other = bob.Bundle(true, true);
  // Puts Alice's key in the bundle while Alice remembers Bob's real key for his address, so the
  // two disagree.
  other.identity_key = alice.identity_public();
  alice.identities[bob.address()] =
      SecretBytes(bob.identity_public().begin(), bob.identity_public().end());
  EXPECT_TRUE(IsError(alice.ProcessBundle(bob.address(), other),
                      ErrorKind::UntrustedIdentity,
                      "untrusted identity for address bob.2"));

  PreKeyBundle unpaired = bob.Bundle(true, true);
  // Keeps pre_key_id but drops its key, which breaks the pairing the check requires.
  unpaired.pre_key_public.reset();
  EXPECT_TRUE(IsError(alice.ProcessBundle(bob.address(), unpaired),
                      ErrorKind::InvalidArgument,
                      "pre_key_id and pre_key_public go together"));
  PreKeyBundle kyber_unsigned = bob.Bundle(true, true);
  kyber_unsigned.kyber_pre_key_signature.reset();
  EXPECT_TRUE(IsError(alice.ProcessBundle(bob.address(), kyber_unsigned),
                      ErrorKind::InvalidArgument,
                      "kyber prekey id, key and signature go together"));
  // None of the three failures stored a session.
  EXPECT_TRUE(alice.sessions.empty());

  // The snapshot is read before the bundle.
  DartSide nobody({"nobody", 1});
  // The call goes straight to the entry point with a snapshot holding no records at all. It fails
  // on a key error, not on the bundle's pairing error.
  StoreSnapshot empty;
  EXPECT_TRUE(
      IsError(testing::Call<StoreChanges>(DartSide::kProcessBundle, empty,
                                          bob.address(), unpaired),
              ErrorKind::InvalidKey, "no key type identifier"));
}

// The failures of set-up and of a first pre-key message that reach the
// caller, each with its kind; nothing is handed back with any of them.
TEST_F(Devices, EveryFailureTextWithItsKind) {
  const PreKeyBundle bundle = bob.Bundle(true, true);
  PreKeyBundle badly_signed = bundle;
  // One flipped bit in the signed pre-key signature is enough for set-up to refuse the bundle.
  badly_signed.signed_pre_key_signature[0] ^= 1;
  EXPECT_TRUE(IsError(alice.ProcessBundle(bob.address(), badly_signed),
                      ErrorKind::InvalidKey, "invalid signature detected"));
  // The failed attempt left nothing behind, so the genuine bundle still sets up.
  Ok(alice.ProcessBundle(bob.address(), bundle));
  const EncryptResult first = Send(alice, bob, "hello");
  // Parsed so that variants can be rebuilt with a single field changed.
  const proto::PreKeySignalMessage m =
      proto::ReadPreKeySignalMessage(first.ciphertext).value();

  // The message rebuilt with one field changed.
  auto rebuilt = [&](Bytes kyber_ciphertext, ByteView inner,
                     std::optional<uint32_t> kyber_id) {
    // Every field is copied from the real message except the Kyber ciphertext, the inner message
    // and the Kyber pre-key id.
    return proto::BuildPreKeySignalMessage(
        {m.message_version, m.registration_id, m.pre_key_id,
         m.signed_pre_key_id, kyber_id, kyber_ciphertext, m.base_key,
         m.identity_key, inner});
  };
  // One byte longer than the real ciphertext; this is the length 1570 that the expected error
  // reports.
  Bytes long_kem = m.kyber_ciphertext;
  long_kem.push_back(0);
  Bytes typed_kem = m.kyber_ciphertext;
  // Replaces the leading type byte, which the error text reports back as <0x05>.
  typed_kem[0] = 0x05;
  Bytes broken_inner = m.message.serialized;
  // The last byte of the inner message lies in its MAC, so only the MAC check can fail.
  broken_inner.back() ^= 1;

  struct Case {
    const char* name;
    Bytes message;
    // Changes Bob's records before delivery. Cases that only alter the message use a lambda that
    // does nothing.
    void (*spoil)(DartSide& bob);
    ErrorKind kind;
    std::string text;
  };
  const Case cases[] = {
      {"signed pre-key gone", first.ciphertext,
       [](DartSide& b) { b.signed_pre_keys.clear(); },
       ErrorKind::InvalidPreKeyId, "invalid signed prekey identifier"},
      {"one-time pre-key gone", first.ciphertext,
       [](DartSide& b) { b.pre_keys.clear(); }, ErrorKind::InvalidPreKeyId,
       "invalid prekey identifier"},
      {"Kyber ciphertext of 1570 bytes",
       rebuilt(long_kem, m.message.serialized, m.kyber_pre_key_id),
       [](DartSide&) {}, ErrorKind::Other,
       "bad KEM ciphertext length <1570> for key with type <Kyber1024>"},
      {"Kyber ciphertext of type 5",
       rebuilt(typed_kem, m.message.serialized, m.kyber_pre_key_id),
       [](DartSide&) {}, ErrorKind::InvalidKey, "bad KEM key type <0x05>"},
      {"version 4 without Kyber", rebuilt({}, m.message.serialized, {}),
       [](DartSide&) {}, ErrorKind::InvalidMessage,
       "invalid PreKey message: Kyber pre key must be present for this "
       "session version"},
      {"inner MAC broken",
       rebuilt(m.kyber_ciphertext, broken_inner, m.kyber_pre_key_id),
       [](DartSide&) {}, ErrorKind::InvalidMessage,
       "invalid PreKey message: decryption failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case spoils its own copy of Bob, so no case sees another's changes, and the real Bob
    // still holds every key at the end.
    DartSide receiver = bob;
    c.spoil(receiver);
    // Copied before decrypting to show that a failed first message consumes no pre-key.
    const auto pre_keys = receiver.pre_keys;
    const auto kyber_pre_keys = receiver.kyber_pre_keys;
    EXPECT_TRUE(IsError(
        receiver.Decrypt(alice.address(), SignalMessageKind::PreKey, c.message),
        c.kind, c.text));
    EXPECT_TRUE(receiver.sessions.empty() && receiver.identities.empty());
    EXPECT_EQ(pre_keys, receiver.pre_keys);
    EXPECT_EQ(kyber_pre_keys, receiver.kyber_pre_keys);
  }
  // The untouched Bob still reads the genuine first message after all six failures.
  EXPECT_EQ(Text("hello"), B(Ok(Deliver(bob, alice, first)).plaintext));
}

TEST_F(Devices, SettingUpAgainArchivesTheFirstStateWithoutItsPendingData) {
  const PreKeyBundle bundle = bob.Bundle(true, true);
  Ok(alice.ProcessBundle(bob.address(), bundle));
  const Bytes first_base =
      BaseKeyOf(*alice.Session(bob.address()).current_session);

  // Runs the same bundle again. Only the session changes: the identity is already remembered.
  const StoreChanges again = Ok(alice.ProcessBundle(bob.address(), bundle));
  EXPECT_EQ(1u, again.sessions.size());
  EXPECT_TRUE(again.identities.empty());  // remembered by the first run

  const proto::RecordStructure record = alice.Session(bob.address());
  // Set-up draws a new base key, so the current state is a new one and the first has moved into
  // the archive.
  EXPECT_NE(first_base, BaseKeyOf(*record.current_session));
  EXPECT_TRUE(record.current_session->pending_pre_key.has_value());
  ASSERT_EQ(1u, record.previous_sessions.size());
  proto::SessionStructure archived;
  ASSERT_TRUE(proto::Decode(record.previous_sessions[0], &archived));
  EXPECT_EQ(first_base, BaseKeyOf(archived));
  // The archived state drops its pending set-up data, so a message from it could never be sent as
  // a pre-key message again.
  EXPECT_FALSE(archived.pending_pre_key.has_value());
  EXPECT_FALSE(archived.pending_kyber_pre_key.has_value());
}

TEST_F(Devices, UnansweredMessagesRepeatTheSetUpData) {
  Ok(alice.ProcessBundle(bob.address(), bob.Bundle(true, true)));
  const EncryptResult one = Send(alice, bob, "");
  const EncryptResult two = Send(alice, bob, "again");
  ASSERT_EQ(SignalMessageKind::PreKey, two.kind);
  const auto a = proto::ReadPreKeySignalMessage(one.ciphertext).value();
  const auto b = proto::ReadPreKeySignalMessage(two.ciphertext).value();
  EXPECT_EQ(16u, a.message.ciphertext.size());  // an empty plaintext pads
  // The second message moves the counter on by one but carries the same ratchet key, base key,
  // pre-key ids and Kyber ciphertext as the first.
  EXPECT_EQ(a.message.counter + 1, b.message.counter);
  EXPECT_EQ(a.message.previous_counter, b.message.previous_counter);
  EXPECT_TRUE(a.message.ratchet_key == b.message.ratchet_key);
  EXPECT_TRUE(a.base_key == b.base_key);
  EXPECT_EQ(a.pre_key_id, b.pre_key_id);
  EXPECT_EQ(a.kyber_pre_key_id, b.kyber_pre_key_id);
  EXPECT_EQ(a.kyber_ciphertext, b.kyber_ciphertext);

  // The first consumes the pre-keys; the second finds its session by base
  // key and consumes nothing; the first again is a duplicate.
  const DecryptResult got_one = Ok(Deliver(bob, alice, one));
  EXPECT_EQ(1u, got_one.changes.removed_pre_keys.size());
  EXPECT_EQ(1u, got_one.changes.used_kyber_pre_keys.size());
  const DecryptResult got_two = Ok(Deliver(bob, alice, two));
  EXPECT_EQ(Text("again"), B(got_two.plaintext));
  EXPECT_TRUE(got_two.changes.removed_pre_keys.empty());
  EXPECT_TRUE(got_two.changes.used_kyber_pre_keys.empty());
  EXPECT_TRUE(got_two.changes.identities.empty());
  // Messages with counters 0 and 1 have been read, so the chain stands at 2 and the replayed
  // message's counter is 0, giving "2 / 0".
  EXPECT_TRUE(IsError(Deliver(bob, alice, one), ErrorKind::DuplicateMessage,
                      "message with old counter 2 / 0"));
}

TEST_F(Devices, APreKeyMessageNeedsItsPreKeys) {
  Ok(alice.ProcessBundle(bob.address(), bob.Bundle(true, true)));
  const EncryptResult first = Send(alice, bob, "hello");
  // The Kyber pre-key id comes from the message itself, so the right key is removed from Bob's
  // records.
  const uint32_t kyber_id =
      *proto::ReadPreKeySignalMessage(first.ciphertext)->kyber_pre_key_id;
  const SecretBytes kept = bob.kyber_pre_keys.at(kyber_id);
  bob.kyber_pre_keys.erase(kyber_id);
  const auto pre_keys_before = bob.pre_keys;
  EXPECT_TRUE(IsError(Deliver(bob, alice, first), ErrorKind::InvalidPreKeyId,
                      "invalid Kyber prekey identifier"));
  // The failure stores no session or identity and leaves the one-time pre-keys as they were.
  EXPECT_TRUE(bob.sessions.empty() && bob.identities.empty());
  EXPECT_EQ(pre_keys_before, bob.pre_keys);

  // Nothing was consumed, so it works once the Dart side has the key again.
  bob.kyber_pre_keys[kyber_id] = kept;
  EXPECT_EQ(Text("hello"), B(Ok(Deliver(bob, alice, first)).plaintext));
}

TEST_F(Devices, AnUntrustedSenderIsRefused) {
  Ok(alice.ProcessBundle(bob.address(), bob.Bundle(true, true)));
  // Bob remembers his own identity key under Alice's address, so Alice's real key does not match
  // it.
  bob.identities[alice.address()] =
      SecretBytes(bob.identity_public().begin(), bob.identity_public().end());
  EXPECT_TRUE(IsError(Deliver(bob, alice, Send(alice, bob, "hello")),
                      ErrorKind::UntrustedIdentity,
                      "untrusted identity for address alice.1"));
}

TEST_F(Devices, OrdinaryMessagesOutOfOrderAndTwice) {
  Establish();
  std::vector<EncryptResult> sent;
  for (int i = 0; i < 6; i++)
    sent.push_back(Send(alice, bob, std::to_string(i)));
  // After Establish, Alice's new sending chain starts at 0, so sent[i] has counter i.
  for (int i : {0, 1, 2}) Ok(Deliver(bob, alice, sent[i]));
  // Skipping ahead to 5 keeps the keys for 3 and 4, which then decrypt out of order.
  EXPECT_EQ(Text("5"), B(Ok(Deliver(bob, alice, sent[5])).plaintext));
  EXPECT_EQ(Text("3"), B(Ok(Deliver(bob, alice, sent[3])).plaintext));
  // After counter 5 the chain stands at 6, and the key for 3 was used once, so a second delivery
  // reports "6 / 3".
  EXPECT_TRUE(IsError(Deliver(bob, alice, sent[3]), ErrorKind::DuplicateMessage,
                      "message with old counter 6 / 3"));
  EXPECT_EQ(Text("4"), B(Ok(Deliver(bob, alice, sent[4])).plaintext));

  // Nobody to decrypt with.
  DartSide carol({"carol", 3});
  // Carol has no record for Alice at all.
  EXPECT_TRUE(IsError(Deliver(carol, alice, sent[0]), ErrorKind::NoSession,
                      "session with alice.1 not found"));
}

TEST_F(Devices, AFlippedMacBitFailsEveryState) {
  Establish();
  const EncryptResult m = Send(alice, bob, "intact");
  EncryptResult broken = m;
  // Flips a bit in the last byte, inside the trailing MAC, so every state Bob holds fails the
  // check.
  broken.ciphertext.back() ^= 0x10;
  LogCapture log;
  const auto records_before = bob.sessions;
  EXPECT_TRUE(IsError(Deliver(bob, alice, broken), ErrorKind::InvalidMessage,
                      "invalid Whisper message: decryption failed"));
  EXPECT_TRUE(log.Saw("MAC verification failed"));
  // The failure leaves Bob's records untouched, which is why the intact message still decrypts
  // afterwards.
  EXPECT_EQ(records_before, bob.sessions);
  EXPECT_EQ(Text("intact"), B(Ok(Deliver(bob, alice, m)).plaintext));
}

TEST_F(Devices, TheThirdArchivedStateIsPromoted) {
  // Bob answers in the first session while Alice has set up three more.
  Ok(alice.ProcessBundle(bob.address(), bob.Bundle(false, true)));
  const Bytes first_base =
      BaseKeyOf(*alice.Session(bob.address()).current_session);
  Ok(Deliver(bob, alice, Send(alice, bob, "hello")));
  for (int i = 0; i < 3; i++) {
    Ok(alice.ProcessBundle(bob.address(), bob.Bundle(false, true)));
  }
  const proto::RecordStructure before = alice.Session(bob.address());
  // Each set-up archives the current state at the front, so the archive now holds the third,
  // second and first states in that order.
  ASSERT_EQ(3u, before.previous_sessions.size());
  const Bytes newest_base = BaseKeyOf(*before.current_session);

  EXPECT_EQ(
      Text("late answer"),
      B(Ok(Deliver(alice, bob, Send(bob, alice, "late answer"))).plaintext));
  const proto::RecordStructure after = alice.Session(bob.address());
  // Bob answered from the first state, which stood at archive index 2. Decrypting promotes it to
  // current.
  EXPECT_EQ(first_base, BaseKeyOf(*after.current_session));
  ASSERT_EQ(3u, after.previous_sessions.size());
  proto::SessionStructure demoted;
  ASSERT_TRUE(proto::Decode(after.previous_sessions[0], &demoted));
  // The newest state is demoted to the front of the archive and loses its pending data. The two
  // others move back one place, as the next checks show.
  EXPECT_EQ(newest_base, BaseKeyOf(demoted));
  EXPECT_FALSE(demoted.pending_pre_key.has_value());
  EXPECT_EQ(B(before.previous_sessions[0]), B(after.previous_sessions[1]));
  EXPECT_EQ(B(before.previous_sessions[1]), B(after.previous_sessions[2]));
}

}  // namespace
}  // namespace velmo::api

namespace velmo::api {
namespace {

// The stores check every record of the snapshot without decoding it, and
// decode only what a step asks for: a bad record anywhere still fails the
// call with the error its list gives, the lists in their order, and a
// snapshot of many sessions works with only the one it uses.
TEST_F(Devices, OneBadRecordAmongAThousandFailsTheCall) {
  Establish();
  const StoreSnapshot base = alice.Snapshot();
  // A valid encoded session record that can be reused under many addresses.
  const SecretBytes good = base.sessions.at(0).data;
  // Half a record, which fails to decode as a session or as a pre-key.
  const SecretBytes truncated(good.begin(), good.begin() + good.size() / 2);
  // A key whose leading type byte 0x09 is unknown, so it fails as an identity key.
  const SecretBytes bad_key = {0x09, 1, 2, 3};
  // Adds 1000 peers, each with a session, an identity and a pre-key with id 1000 + i. An index of
  // -1 leaves that list without a bad entry.
  auto with = [&](int bad_session_at, int bad_identity_at, int bad_pre_key_at) {
    StoreSnapshot s = base;
    for (int i = 0; i < 1000; i++) {
      const PeerAddress other{"peer" + std::to_string(i), 1};
      s.sessions.push_back({other, i == bad_session_at ? truncated : good});
      s.identities.push_back(
          {other, i == bad_identity_at
                      ? bad_key
                      : SecretBytes(bob.identity_public().begin(),
                                    bob.identity_public().end())});
      s.pre_keys.push_back(
          {static_cast<uint32_t>(1000 + i),
           i == bad_pre_key_at ? truncated : base.pre_keys.begin()->data});
    }
    // Encrypts one byte for Bob, which needs only Bob's session.
    return testing::Call<EncryptResult>(DartSide::kEncrypt, s, bob.address(),
                                        SecretBytes{0x78});
  };
  const struct {
    int session, identity, pre_key;
    ErrorKind kind;
    const char* message;
  } cases[] = {
      {500, -1, -1, ErrorKind::NoSession,
       "invalid session: failed to decode session record protobuf"},
      {999, -1, 3, ErrorKind::NoSession,
       "invalid session: failed to decode session record protobuf"},
      {-1, -1, 700, ErrorKind::InvalidMessage, "protobuf encoding was invalid"},
      {10, 900, 0, ErrorKind::InvalidKey, "bad key type <0x09>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.session << " " << c.identity << " " << c.pre_key);
    EXPECT_TRUE(
        IsError(with(c.session, c.identity, c.pre_key), c.kind, c.message));
  }
  const EncryptResult sent = Ok(with(-1, -1, -1));
  // With every record good, only Bob's session comes back: none of the thousand others is
  // rewritten.
  ASSERT_EQ(1u, sent.changes.sessions.size());
  EXPECT_EQ(bob.address(), sent.changes.sessions[0].address);
  EXPECT_TRUE(sent.changes.identities.empty());
}

}  // namespace
}  // namespace velmo::api
