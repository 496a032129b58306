// Messages and bundles an attacker builds from public values, through the C
// entry points: low-order keys, a stale unanswered session, and messages
// whose counters would have the receiver step its chains for hours before
// the MAC check. Every failure hands back nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/protocol/tests/dart_side.h"
#include "api/protocol/tests/independent.h"
#include "api/protocol/tests/reply_checks.h"
#include "crypto/aes_cbc.h"
#include "crypto/random.h"
#include "protocol/messages.h"
#include "protocol/pq/message.h"
#include "protocol/tests/log_capture.h"
#include "session/session_cipher.h"

namespace velmo::api {
namespace {

using testing::B;
using testing::DartSide;
using testing::IsError;
using testing::Reply;
using velmo::testing::LogCapture;
namespace ind = testing::independent;

// The point u = 0: its agreement with any key is 32 zero bytes.
const crypto::PublicKey kLowOrder{std::array<uint8_t, 32>{}};

// Wraps the encoded public key as Bytes, the form bundle fields use.
Bytes Encoded(const crypto::PublicKey& key) {
  return B(key.Encode());
}

crypto::KeyPair Fresh() {
  return crypto::KeyPair::Generate(crypto::ThreadRng());
}

// A version-3 pre-key message as an attacker builds it. A key left empty is
// the low-order point; `claimed_identity` names an identity whose private key
// the attacker lacks (the MAC then cannot be right).
struct Forgery {
  // Each key defaults to a fresh pair, so a default Forgery is a well-formed message. Setting a
  // key to nullopt switches it to kLowOrder in both Public and Agree.
  std::optional<crypto::KeyPair> identity = Fresh();
  std::optional<crypto::KeyPair> base = Fresh();
  std::optional<crypto::KeyPair> ratchet = Fresh();
  std::optional<crypto::PublicKey> claimed_identity = std::nullopt;
  uint32_t counter = 0;
  Bytes pq_ratchet = {};

  static crypto::PublicKey Public(const std::optional<crypto::KeyPair>& k) {
    return k ? k->public_key : kLowOrder;
  }
  // Without a private key, the agreement is the 32 zero bytes the low-order point yields. This
  // keeps the forger's secrets equal to what the receiver would compute.
  static Bytes Agree(const std::optional<crypto::KeyPair>& own,
                     const crypto::PublicKey& their) {
    return own ? ind::Dh(own->private_key, their) : Bytes(32, 0);
  }

  // Repeats the receiver's key agreement for a bundle without one-time or Kyber keys. It takes 32
  // bytes of 0xFF, then identity with the signed pre-key, base with their identity, and base with
  // the signed pre-key, and expands them to 96 bytes under "WhisperText".
  Bytes For(const DartSide& to, std::string_view text) const {
    const PreKeyBundle bundle = to.Bundle(false, false);
    const auto signed_pre_key =
        proto::DecodePublicKey(bundle.signed_pre_key_public).value();
    const auto their_identity =
        proto::DecodePublicKey(to.identity_public()).value();
    const crypto::PublicKey identity =
        claimed_identity ? *claimed_identity : Public(this->identity);
    // With claimed_identity set, the identity term is 32 zero bytes instead of a real agreement.
    // The root secret then cannot match the receiver's, and the message must fail later, at the
    // MAC.
    const Bytes secrets = ind::Hkdf(
        {},
        ind::Cat({Bytes(32, 0xFF),
                  claimed_identity ? Bytes(32, 0)
                                   : Agree(this->identity, signed_pre_key),
                  Agree(base, their_identity), Agree(base, signed_pre_key)}),
        "WhisperText", 96);
    // The receiver's first step: its signed pre-key against our ratchet key.
    const Bytes step =
        ind::Hkdf(ind::Slice(secrets, 0, 32), Agree(ratchet, signed_pre_key),
                  "WhisperRatchet", 64);
    // HMAC of the single byte 1 under the chain key (bytes 32 to 63 of step) gives the first
    // message's key seed. Its 80-byte expansion is split into the cipher key (bytes 0 to 31), the
    // MAC key (32 to 63) and the IV (64 to 79).
    const uint8_t seed_byte = 1;
    const Bytes keys = ind::Hkdf(
        {}, ind::Hmac(ind::Slice(step, 32, 32), ByteView(&seed_byte, 1)),
        "WhisperMessageKeys", 80);
    const Bytes ciphertext = crypto::Aes256CbcEncrypt(
        ind::Slice(keys, 0, 32), ind::Slice(keys, 64, 16), ind::Text(text));
    const crypto::PublicKey ratchet_key = Public(ratchet);
    // Builds a version-3 message carrying `counter`, a previous counter of 0 and pq_ratchet. It is
    // MACed with bytes 32 to 63 of keys over the sender identity and the receiver's identity.
    const Bytes inner =
        proto::BuildSignalMessage(
            {3, ratchet_key, counter, 0, ciphertext, pq_ratchet},
            ind::Slice(keys, 32, 32), identity, their_identity)
            .value();
    const crypto::PublicKey base_key = Public(base);
    // The outer message names the bundle's signed pre-key id and carries the forged base key and
    // identity around inner.
    return proto::BuildPreKeySignalMessage({3,
                                            77,
                                            std::nullopt,
                                            bundle.signed_pre_key_id,
                                            std::nullopt,
                                            {},
                                            base_key,
                                            identity,
                                            inner});
  }
};

// Bob's records, to show that a failed call changed none of them.
struct Records {
  // Copies only sessions, identities and pre_keys, the maps a failed decrypt or bundle call could
  // touch.
  explicit Records(const DartSide& d)
      : sessions(d.sessions), identities(d.identities), pre_keys(d.pre_keys) {}
  bool operator==(const Records&) const = default;
  std::map<PeerAddress, SecretBytes> sessions;
  std::map<PeerAddress, SecretBytes> identities;
  std::map<uint32_t, SecretBytes> pre_keys;
};

TEST(LowOrderKeys, APreKeyMessageWithOneIsRefused) {
  DartSide bob({"bob", 2});
  const PeerAddress mallory{"mallory", 1};
  const struct {
    const char* name;
    Forgery forgery;
    ErrorKind kind;
    const char* text;
  } cases[] = {
      {"identity, base and ratchet keys",
       {std::nullopt, std::nullopt, std::nullopt},
       ErrorKind::InvalidKey,
       "bad key type <0x05>"},
      {"identity key",
       {.identity = std::nullopt},
       ErrorKind::InvalidKey,
       "bad key type <0x05>"},
      {"base key",
       {.base = std::nullopt},
       ErrorKind::InvalidKey,
       "bad key type <0x05>"},
      // Inside decryption: nothing more than any other failure.
      {"ratchet key",
       {.ratchet = std::nullopt},
       ErrorKind::InvalidMessage,
       "invalid PreKey message: decryption failed"},
  };
  // Each case removes some of the forger's keys. The call must fail with the listed kind and text
  // and leave Bob's records equal to before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Records before(bob);
    EXPECT_TRUE(IsError(bob.Decrypt(mallory, SignalMessageKind::PreKey,
                                    c.forgery.For(bob, "read by anyone")),
                        c.kind, c.text));
    EXPECT_TRUE(before == Records(bob));
  }
  // The same forger with ordinary keys is understood.
  Reply<DecryptResult> honest = bob.Decrypt(mallory, SignalMessageKind::PreKey,
                                            Forgery{}.For(bob, "fine"));
  // A default Forgery must succeed; this shows the refusals above come from the low-order keys and
  // not from how For builds messages.
  ASSERT_EQ(0, honest.action) << honest.error.message << honest.fault;
  EXPECT_EQ(Bytes({'f', 'i', 'n', 'e'}), B(honest.value.plaintext));
}

TEST(LowOrderKeys, ABundleWithOneIsRefused) {
  DartSide alice({"alice", 1});
  DartSide bob({"bob", 2});
  // Operation number used only here, to sign the low-order key with Bob's real identity so the
  // signature check passes.
  constexpr int32_t kIdentitySign = 10;
  const Bytes low = Encoded(kLowOrder);
  PreKeyBundle one_time = bob.Bundle(true, true);
  one_time.pre_key_public = low;
  // Signed by Bob's own identity, so only the key itself is wrong.
  PreKeyBundle signed_low = bob.Bundle(true, true);
  signed_low.signed_pre_key_public = low;
  signed_low.signed_pre_key_signature =
      testing::Call<Bytes>(kIdentitySign, bob.identity_key_pair(), low).value;
  // Both altered bundles must be refused with InvalidKey, and Alice must store neither a session
  // nor an identity.
  for (const PreKeyBundle* bundle : {&one_time, &signed_low}) {
    EXPECT_TRUE(IsError(alice.ProcessBundle(bob.address(), *bundle),
                        ErrorKind::InvalidKey, "bad key type <0x05>"));
    EXPECT_TRUE(alice.sessions.empty() && alice.identities.empty());
  }
}

TEST(UnansweredSession, StaleComesBeforeItsPendingDataIsRead) {
  DartSide alice({"alice", 1});
  DartSide bob({"bob", 2});
  ASSERT_EQ(0,
            alice.ProcessBundle(bob.address(), bob.Bundle(true, true)).action);
  proto::RecordStructure record = alice.Session(bob.address());
  proto::PendingPreKey& pending = *record.current_session->pending_pre_key;
  // Moves the pending pre-key 40 days back: 40 × 24 × 3600 = 3,456,000 seconds.
  pending.timestamp -= 40 * 24 * 3600;
  // With the base key cleared, the expected NoSession error and unchanged records show the
  // staleness check decides before the pending data is used.
  pending.base_key = {};
  alice.SetSession(bob.address(), record);
  const Records before(alice);
  EXPECT_TRUE(IsError(alice.Encrypt(bob.address(), Bytes{1}),
                      ErrorKind::NoSession, "session with bob.2 not found"));
  EXPECT_TRUE(before == Records(alice));
}

// A post-quantum part of epoch 1 asking for key `index`.
Bytes PqKeyRequest(uint32_t index) {
  // Epoch 1 with no chunk, so only the requested key index matters.
  return pq::EncodeMessage({.epoch = 1, .index = index, .chunk = std::nullopt});
}

TEST(ForwardJumps, AMessageNamingOurOwnIdentityGetsTheOrdinaryLimits) {
  DartSide bob({"bob", 2});
  const auto own = proto::DecodePublicKey(bob.identity_public()).value();
  const PeerAddress stranger{"stranger", 1};
  const struct {
    uint32_t counter;
    Bytes pq_ratchet;
    std::string logged;
  } cases[] = {
      {30000,
       {},
       "Exceeded future message limit: 25000, index: 0, counter: 30000)"},
      {UINT32_MAX,
       {},
       "Exceeded future message limit: 25000, index: 0, counter: 4294967295)"},
      {0, PqKeyRequest(30000), "Key jump: 0 - 30000"},
      {0, PqKeyRequest(UINT32_MAX), "Key jump: 0 - 4294967295"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    // Claiming Bob's own identity must not unlock the larger self-session jump. The ordinary 25000
    // limit applies both to the counter and to the post-quantum key index.
    Forgery forgery;
    forgery.claimed_identity = own;
    forgery.counter = c.counter;
    forgery.pq_ratchet = c.pq_ratchet;
    LogCapture log;
    const Records before(bob);
    EXPECT_TRUE(IsError(
        bob.Decrypt(stranger, SignalMessageKind::PreKey, forgery.For(bob, "")),
        ErrorKind::InvalidMessage,
        "invalid PreKey message: decryption failed"));
    // The log line proves the jump check ran and refused before the MAC, which is always wrong
    // here, could fail the message.
    EXPECT_TRUE(log.Saw(c.logged));
    EXPECT_TRUE(before == Records(bob));
  }
}

TEST(ForwardJumps, AStoredSessionWithOneselfJumpsOnlyUpToTheCap) {
  // Two devices of one user.
  DartSide one({"alice", 1});
  // Shares one's identity key pair, so the session is with oneself. One exchange each way makes
  // the next message a Whisper message.
  DartSide two({"alice", 2}, one.identity_key_pair());
  ASSERT_EQ(0, one.ProcessBundle(two.address(), two.Bundle(true, true)).action);
  auto deliver = [](DartSide& to, const DartSide& from,
                    const EncryptResult& m) {
    return to.Decrypt(from.address(), m.kind, m.ciphertext);
  };
  ASSERT_EQ(
      0, deliver(two, one, one.Encrypt(two.address(), Bytes{1}).value).action);
  ASSERT_EQ(
      0, deliver(one, two, two.Encrypt(one.address(), Bytes{2}).value).action);
  const EncryptResult next = one.Encrypt(two.address(), Bytes{3}).value;
  ASSERT_EQ(SignalMessageKind::Whisper, next.kind);
  const proto::SignalMessage m =
      proto::ReadSignalMessage(next.ciphertext).value();
  pq::Message pq_part = pq::DecodeMessage(m.pq_ratchet).value();
  // Keeps the real epoch and moves only the key index to the maximum.
  pq_part.index = UINT32_MAX;
  const Bytes far_pq = pq::EncodeMessage(pq_part);

  const auto identity = proto::DecodePublicKey(one.identity_public()).value();
  // Every rebuilt message carries a wrong MAC, so reading one only goes as far as the jump check.
  const Bytes wrong_mac_key(32, 7);
  auto rebuilt = [&](uint32_t counter, ByteView pq_ratchet) {
    return proto::BuildSignalMessage(
               {m.message_version, m.ratchet_key, counter, m.previous_counter,
                m.ciphertext, pq_ratchet},
               wrong_mac_key, identity, identity)
        .value();
  };
  // One step beyond kMaxSelfSessionJump past the honest counter, the smallest counter the cap must
  // refuse.
  const uint32_t past_cap = m.counter + kMaxSelfSessionJump + 1;
  const struct {
    Bytes message;
    std::string logged;
  } cases[] = {
      {rebuilt(past_cap, m.pq_ratchet),
       "Exceeded future message limit: 262144, index: " +
           std::to_string(m.counter) +
           ", counter: " + std::to_string(past_cap) + ")"},
      {rebuilt(UINT32_MAX, m.pq_ratchet),
       "Exceeded future message limit: 262144"},
      {rebuilt(m.counter, far_pq), "Key jump: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    LogCapture log;
    const Records before(two);
    EXPECT_TRUE(IsError(
        two.Decrypt(one.address(), SignalMessageKind::Whisper, c.message),
        ErrorKind::InvalidMessage,
        "invalid Whisper message: decryption failed"));
    EXPECT_TRUE(log.Saw(c.logged));
    EXPECT_TRUE(before == Records(two));
  }
  // The honest message still reads.
  EXPECT_EQ(0, deliver(two, one, next).action);
}

}  // namespace
}  // namespace velmo::api
