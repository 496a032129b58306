// The records of the data model: exact layouts, round trips, truncation, and
// every failure's kind and text as the Dart side receives them.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "api/engine_error.h"
#include "api/records.h"
#include "protocol/keys.h"
#include "protocol/pq/error.h"
#include "wire/codec.h"

namespace velmo::api {
namespace {

using Raw = std::vector<uint8_t>;

template <class T>
Raw Encode(const T& value) {
  wire::ByteWriter w;
  wire::Write(w, value);
  return Raw(w.view().begin(), w.view().end());
}

template <class T>
bool Decode(const Raw& in, T* out) {
  wire::ByteReader r(in);
  // Succeeds only when the read succeeds and consumes every byte, so trailing data counts as a
  // failure.
  return wire::Read(r, out) && r.at_end();
}

SecretBytes Secret(std::initializer_list<uint8_t> b) {
  return SecretBytes(b);
}

// Every record round-trips, and every proper prefix of its encoding fails
// to decode (so no field is silently optional).
template <class T>
void ExpectRoundTrip(const T& value) {
  Raw bytes = Encode(value);
  // Value-initialised, so the comparison below sees defined fields.
  T back{};
  ASSERT_TRUE(Decode(bytes, &back));
  EXPECT_TRUE(back == value);
  // Every cut from 0 up to size minus 1 must fail.
  for (size_t cut = 0; cut < bytes.size(); cut++) {
    T partial{};
    EXPECT_FALSE(Decode(Raw(bytes.begin(), bytes.begin() + cut), &partial))
        << "decoded from the first " << cut << " of " << bytes.size()
        << " bytes";
  }
  // One extra zero byte must fail too, through the at_end check in Decode.
  Raw longer = bytes;
  longer.push_back(0);
  T extra{};
  EXPECT_FALSE(Decode(longer, &extra));
}

TEST(BridgeRecords, PeerAddressLayoutAndOrder) {
  // Name length 3 as four little-endian bytes, the name, then device id 3 in the same form.
  EXPECT_EQ(Encode(PeerAddress{"bob", 3}),
            (Raw{3, 0, 0, 0, 'b', 'o', 'b', 3, 0, 0, 0}));
  // ToString joins the name and the device id with a dot.
  EXPECT_EQ((PeerAddress{"alice", 1}).ToString(), "alice.1");
  // Order compares names first, byte by byte with a prefix sorting first, then device ids. So "al"
  // sorts before "alice" even with device 9.
  EXPECT_LT((PeerAddress{"al", 9}), (PeerAddress{"alice", 1}));
  EXPECT_LT((PeerAddress{"alice", 1}), (PeerAddress{"alice", 2}));
  // 'B' is 0x42 and 'a' is 0x61, so case is not folded.
  EXPECT_LT((PeerAddress{"Bob", 5}), (PeerAddress{"alice", 1}));
  // Byte-wise: a name byte >= 0x80 sorts after ASCII.
  EXPECT_LT((PeerAddress{"z", 1}), (PeerAddress{"\xC3\xA9", 1}));
}

TEST(BridgeRecords, EngineErrorLayout) {
  // Kind NoSession is written as 1 in four bytes, followed by the text length and the text.
  EXPECT_EQ(Encode(EngineError{ErrorKind::NoSession, "x"}),
            (Raw{1, 0, 0, 0, 1, 0, 0, 0, 'x'}));
}

TEST(BridgeRecords, PreKeyBundleOptionalsTravelBehindPresenceBytes) {
  PreKeyBundle bundle;
  bundle.registration_id = 0x0102;
  bundle.device_id = 1;
  bundle.signed_pre_key_id = 5;
  bundle.signed_pre_key_public = {0x05};
  bundle.signed_pre_key_signature = {0xAA};
  bundle.identity_key = {0x05, 0x06};
  EXPECT_EQ(Encode(bundle), (Raw{2, 1, 0, 0,        // registration_id
                                 1, 0, 0, 0,        // device_id
                                 0,                 // pre_key_id absent
                                 0,                 // pre_key_public absent
                                 5, 0, 0, 0,        // signed_pre_key_id
                                 1, 0, 0, 0, 0x05,  // signed_pre_key_public
                                 1, 0, 0, 0, 0xAA,  // signed_pre_key_signature
                                 2, 0, 0, 0, 5,    6,  // identity_key
                                 0, 0, 0}));  // Kyber id, key, signature absent
  // Now every optional is present, including an empty Kyber signature, which must stay distinct
  // from an absent one.
  bundle.pre_key_id = 7;
  bundle.pre_key_public = Bytes{0x05, 1};
  bundle.kyber_pre_key_id = 9;
  bundle.kyber_pre_key_public = Bytes{0x08};
  bundle.kyber_pre_key_signature = Bytes{};
  ExpectRoundTrip(bundle);
}

TEST(BridgeRecords, EveryRecordRoundTrips) {
  PeerAddress alice{"alice", 1};
  PeerAddress bob{"bob", 2};
  StoreChanges changes;
  // An empty session secret checks that zero-length values round-trip.
  changes.sessions = {{alice, Secret({1, 2})}, {bob, Secret({})}};
  changes.identities = {{bob, Secret({5, 5})}};
  changes.replaced_identities = {alice};
  changes.pre_keys = {{3, Secret({3})}};
  changes.removed_pre_keys = {4, 5};
  changes.signed_pre_keys = {{6, Secret({6})}};
  changes.kyber_pre_keys = {{7, Secret({7})}};
  changes.used_kyber_pre_keys = {8};

  StoreSnapshot snapshot;
  snapshot.identity_key_pair = Secret({0x0A, 0x0B});
  snapshot.registration_id = 77;
  // The snapshot reuses the change lists, so both records carry the same entries.
  snapshot.sessions = changes.sessions;
  snapshot.identities = changes.identities;
  snapshot.pre_keys = changes.pre_keys;
  snapshot.signed_pre_keys = changes.signed_pre_keys;
  snapshot.kyber_pre_keys = changes.kyber_pre_keys;

  {
    SCOPED_TRACE("PeerAddress");
    ExpectRoundTrip(alice);
  }
  {
    SCOPED_TRACE("EngineError");
    ExpectRoundTrip(EngineError{ErrorKind::InvalidKey, "bad key type <0x07>"});
  }
  {
    SCOPED_TRACE("StoreSnapshot");
    ExpectRoundTrip(snapshot);
  }
  {
    SCOPED_TRACE("StoreChanges");
    ExpectRoundTrip(changes);
  }
  {
    SCOPED_TRACE("GeneratedPreKey");
    ExpectRoundTrip(GeneratedPreKey{9, Secret({1}), {0x05, 2}, {}});
  }
  {
    SCOPED_TRACE("GeneratedIdentityKeyPair");
    ExpectRoundTrip(GeneratedIdentityKeyPair{Secret({1, 2}), {0x05}});
  }
  {
    SCOPED_TRACE("PublicPreKey");
    ExpectRoundTrip(PublicPreKey{3, {0x05}, {1, 2, 3}});
  }
  {
    SCOPED_TRACE("EncryptResult");
    ExpectRoundTrip(
        EncryptResult{SignalMessageKind::PreKey, 4, {0x44, 1}, changes});
  }
  {
    SCOPED_TRACE("DecryptResult");
    ExpectRoundTrip(DecryptResult{Secret({'h', 'i'}), changes});
  }
  {
    SCOPED_TRACE("MessageInfo");
    // std::nullopt checks that an absent optional inside MessageInfo round-trips.
    ExpectRoundTrip(MessageInfo{SignalMessageKind::PreKey, 4, 0, std::nullopt,
                                5, 6, Bytes{0x05}});
  }
  {
    SCOPED_TRACE("SessionInfo");
    ExpectRoundTrip(SessionInfo{4, true, false});
  }
}

TEST(BridgeRecords, DefaultsEncodeAsZeroCounts) {
  // StoreChanges is eight lists, each a four-byte zero count: 32 bytes. StoreSnapshot is a
  // zero-length key pair, registration id 0 and five zero counts: 28 bytes.
  EXPECT_EQ(Encode(StoreChanges{}), Raw(32, 0));
  EXPECT_EQ(Encode(StoreSnapshot{}), Raw(28, 0));
}

TEST(BridgeRecords, AddressNameMustBeUtf8) {
  // Length 2, then 0xC3 0x28, which is not valid UTF-8, so decoding must fail.
  Raw bad = {2, 0, 0, 0, 0xC3, 0x28, 1, 0, 0, 0};
  PeerAddress out;
  EXPECT_FALSE(Decode(bad, &out));
}

// Every code's kind and text as the Dart side receives them, each made the
// way the engine makes it. A code added without a row here fails the last
// check.
TEST(EngineErrors, EveryCodeKeepsItsKindAndText) {
  namespace e = proto::errors;
  namespace q = pq::errors;
  using failure::ErrorCode;
  using failure::Make;
  using K = ErrorKind;
  // Each row gives the error as the engine makes it, the code it must carry, and the kind and text
  // the Dart side must receive. Reported key lengths count the whole input with its type byte:
  // {5,1} reports 2, and the ciphertext {8,1,2} reports 3.
  const struct {
    failure::Error made;
    ErrorCode code;
    ErrorKind kind;
    const char* text;
  } kCases[] = {
      {e::InvalidArgument("x"), ErrorCode::kInvalidArgument, K::InvalidArgument,
       "invalid argument: x"},
      {e::InvalidState("session_version", "No current session"),
       ErrorCode::kInvalidState, K::Other,
       "invalid state for call to session_version to succeed: "
       "No current session"},
      {e::InvalidProtobuf(), ErrorCode::kInvalidProtobuf, K::InvalidMessage,
       "protobuf encoding was invalid"},
      {e::CiphertextTooShort(3), ErrorCode::kCiphertextTooShort,
       K::InvalidMessage, "ciphertext serialized bytes were too short <3>"},
      {e::LegacyCiphertextVersion(2), ErrorCode::kLegacyCiphertextVersion,
       K::InvalidMessage, "ciphertext version was too old <2>"},
      {e::UnrecognizedCiphertextVersion(9),
       ErrorCode::kUnrecognizedCiphertextVersion, K::InvalidMessage,
       "ciphertext version was unrecognized <9>"},
      {e::UnrecognizedMessageVersion(7), ErrorCode::kUnrecognizedMessageVersion,
       K::InvalidMessage, "unrecognized message version <7>"},
      {proto::DecodePublicKey({}).error(), ErrorCode::kNoKeyTypeIdentifier,
       K::InvalidKey, "no key type identifier"},
      {proto::DecodePublicKey(Raw{9, 1}).error(), ErrorCode::kBadKeyType,
       K::InvalidKey, "bad key type <0x09>"},
      {e::BadKeyType(0xab), ErrorCode::kBadKeyType, K::InvalidKey,
       "bad key type <0xab>"},
      {proto::DecodePublicKey(Raw{5, 1}).error(), ErrorCode::kBadKeyLength,
       K::InvalidKey, "bad key length <2> for key with type <Djb>"},
      {e::SignatureValidationFailed(), ErrorCode::kSignatureValidationFailed,
       K::InvalidKey, "invalid signature detected"},
      {e::UntrustedIdentity("alice.1"), ErrorCode::kUntrustedIdentity,
       K::UntrustedIdentity, "untrusted identity for address alice.1"},
      {e::InvalidPreKeyId(), ErrorCode::kInvalidPreKeyId, K::InvalidPreKeyId,
       "invalid prekey identifier"},
      {e::InvalidSignedPreKeyId(), ErrorCode::kInvalidSignedPreKeyId,
       K::InvalidPreKeyId, "invalid signed prekey identifier"},
      {e::InvalidKyberPreKeyId(), ErrorCode::kInvalidKyberPreKeyId,
       K::InvalidPreKeyId, "invalid Kyber prekey identifier"},
      {e::InvalidMacKeyLength(3), ErrorCode::kInvalidMacKeyLength, K::Other,
       "invalid MAC key length <3>"},
      {e::SessionNotFound("alice.1"), ErrorCode::kSessionNotFound, K::NoSession,
       "session with alice.1 not found"},
      {e::InvalidSession("failed to decode session record protobuf"),
       ErrorCode::kInvalidSessionStructure, K::NoSession,
       "invalid session: failed to decode session record protobuf"},
      {e::DuplicatedMessage(3, 1), ErrorCode::kDuplicatedMessage,
       K::DuplicateMessage, "message with old counter 3 / 1"},
      {e::InvalidMessage(proto::MessageType::kWhisper, "decryption failed"),
       ErrorCode::kInvalidMessage, K::InvalidMessage,
       "invalid Whisper message: decryption failed"},
      {e::InvalidMessage(proto::MessageType::kPreKey, "no identity key"),
       ErrorCode::kInvalidMessage, K::InvalidMessage,
       "invalid PreKey message: no identity key"},
      {proto::DecodeKyberPublicKey(Raw{5, 1}).error(),
       ErrorCode::kBadKemKeyType, K::InvalidKey, "bad KEM key type <0x05>"},
      {Make(ErrorCode::kWrongKemKeyType, {"0x08", "0x0a"}),
       ErrorCode::kWrongKemKeyType, K::Other,
       "unexpected KEM key type <0x08> (expected <0x0a>)"},
      {proto::DecodeKyberPublicKey(Raw{8, 1}).error(),
       ErrorCode::kBadKemKeyLength, K::Other,
       "bad KEM key length <2> for key with type <Kyber1024>"},
      {proto::DecodeKyberCiphertext(Raw{8, 1, 2}).error(),
       ErrorCode::kBadKemCiphertextLength, K::Other,
       "bad KEM ciphertext length <3> for key with type <Kyber1024>"},
      {Make(ErrorCode::kOther, {"something else entirely"}), ErrorCode::kOther,
       K::Other, "something else entirely"},

      {q::StateDecode(), ErrorCode::kStateDecode, K::Other,
       "state decode failed"},
      {Make(ErrorCode::kNotImplemented), ErrorCode::kNotImplemented, K::Other,
       "not yet implemented"},
      {q::MessageDecode(), ErrorCode::kMessageDecode, K::Other,
       "message decode failed"},
      {q::MacVerification(), ErrorCode::kMacVerification, K::Other,
       "MAC verification failed"},
      {q::EpochOutOfRange(70000), ErrorCode::kEpochOutOfRange, K::Other,
       "epoch not in valid range: 70000"},
      {Make(ErrorCode::kEncoding, {"x"}), ErrorCode::kEncoding, K::Other,
       "Encoding error: x"},
      {Make(ErrorCode::kSerialization, {"x"}), ErrorCode::kSerialization,
       K::Other, "Serialization: x"},
      {q::VersionMismatch(), ErrorCode::kVersionMismatch, K::Other,
       "Version mismatch after negotiation"},
      {q::MinimumVersion(), ErrorCode::kMinimumVersion, K::Other,
       "Minimum version"},
      {q::KeyJump(4, 25005), ErrorCode::kKeyJump, K::Other,
       "Key jump: 4 - 25005"},
      {q::KeyTrimmed(4), ErrorCode::kKeyTrimmed, K::Other, "Key trimmed: 4"},
      {q::KeyAlreadyRequested(4), ErrorCode::kKeyAlreadyRequested, K::Other,
       "Key already requested: 4"},
      {q::ErroneousData(), ErrorCode::kErroneousData, K::Other,
       "Erroneous data received from remote party"},
      {q::SendKeyEpochDecreased(5, 4), ErrorCode::kSendKeyEpochDecreased,
       K::Other, "Send key epoch decreased (5 -> 4)"},
      {q::InvalidParams("x"), ErrorCode::kInvalidParams, K::Other,
       "Invalid params: x"},
      {q::ChainNotAvailable(), ErrorCode::kChainNotAvailable, K::Other,
       "Chain not available"},

      {Make(ErrorCode::kEmptyCiphertext), ErrorCode::kEmptyCiphertext,
       K::InvalidArgument, "empty ciphertext"},
      {Make(ErrorCode::kPreKeyIdOverflow), ErrorCode::kPreKeyIdOverflow,
       K::InvalidArgument, "prekey id overflow"},
      {Make(ErrorCode::kKyberPreKeyIdOverflow),
       ErrorCode::kKyberPreKeyIdOverflow, K::InvalidArgument,
       "kyber prekey id overflow"},
      {Make(ErrorCode::kPreKeyGoesTogether), ErrorCode::kPreKeyGoesTogether,
       K::InvalidArgument, "pre_key_id and pre_key_public go together"},
      {Make(ErrorCode::kKyberPreKeyGoesTogether),
       ErrorCode::kKyberPreKeyGoesTogether, K::InvalidArgument,
       "kyber prekey id, key and signature go together"},
  };
  // Codes covered by a row, for the scan below.
  std::set<ErrorCode> pinned;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    // The maker must stamp the expected code.
    EXPECT_EQ(c.code, c.made.code);
    // ToEngineError maps each code to a kind and renders its text. Several codes share a kind:
    // kInvalidState and kWrongKemKeyType both map to Other.
    EXPECT_EQ((EngineError{c.kind, c.text}), ToEngineError(c.made));
    pinned.insert(c.code);
  }
  // Every value the table lists (any template but the catch-all's, and
  // kOther itself) has a row above.
  for (uint32_t n = 0; n <= 0xFFFF; n++) {
    // Every 16-bit value is cast, whether the enum lists it or not.
    const auto code = static_cast<ErrorCode>(n);
    if (failure::TextTemplateOf(code) != "{}" || code == ErrorCode::kOther) {
      EXPECT_TRUE(pinned.contains(code)) << "code " << n << " has no row";
    }
  }
}

}  // namespace
}  // namespace velmo::api
