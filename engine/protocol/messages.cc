/*
 * Encodes and decodes the two wire messages. Each starts with a version byte whose high nibble is
 * the message version and whose low nibble is the current version, followed by a protobuf body; an
 * ordinary message also ends with an 8-byte truncated HMAC. Builders append fields in tag order to
 * one reserved buffer. Readers check length and version, decode the body into presence-tracking
 * structs that view the input, then check required fields and keys. The MAC is checked only when
 * VerifyMac is called on a message already read, using its serialized bytes.
 */
#include "protocol/messages.h"

#include <string>

#include "crypto/hmac.h"
#include "protocol/log.h"
#include "protocol/protobuf.h"

namespace velmo::proto {
namespace {

using Writer = pb::Writer<Bytes>;

// The bodies as decoded, every field with presence, so that readers can tell
// an absent field from a zero one. Byte fields view the input.
struct SignalBody {
  // The trailing numbers are the protobuf tags DecodeBody switches on; the ByteView members point
  // into the caller's input, so they are valid only while that input lives.
  std::optional<ByteView> ratchet_key;       // 1
  std::optional<uint32_t> counter;           // 2
  std::optional<uint32_t> previous_counter;  // 3
  std::optional<ByteView> ciphertext;        // 4
  std::optional<ByteView> pq_ratchet;        // 5
};

struct PreKeyBody {
  std::optional<uint32_t> pre_key_id;         // 1
  std::optional<ByteView> base_key;           // 2
  std::optional<ByteView> identity_key;       // 3
  std::optional<ByteView> message;            // 4
  std::optional<uint32_t> registration_id;    // 5
  std::optional<uint32_t> signed_pre_key_id;  // 6
  std::optional<uint32_t> kyber_pre_key_id;   // 7
  std::optional<ByteView> kyber_ciphertext;   // 8
};

// emplace marks the field present as soon as its tag is seen; a repeated tag replaces the earlier
// value, so the last occurrence wins.
bool TakeBytes(pb::Reader& r, std::optional<ByteView>* out) {
  return r.ReadBytes(&out->emplace());
}

bool TakeUint32(pb::Reader& r, std::optional<uint32_t>* out) {
  return r.ReadUint32(&out->emplace());
}

bool DecodeBody(ByteView in, SignalBody* out) {
  return pb::ReadFields(in, 0, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return TakeBytes(r, &out->ratchet_key);
      case 2: return TakeUint32(r, &out->counter);
      case 3: return TakeUint32(r, &out->previous_counter);
      case 4: return TakeBytes(r, &out->ciphertext);
      case 5: return TakeBytes(r, &out->pq_ratchet);
      // Unknown tags are skipped rather than rejected, so bodies with extra fields still decode.
      default: return r.Skip();
    }
  });
}

bool DecodeBody(ByteView in, PreKeyBody* out) {
  return pb::ReadFields(in, 0, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return TakeUint32(r, &out->pre_key_id);
      case 2: return TakeBytes(r, &out->base_key);
      case 3: return TakeBytes(r, &out->identity_key);
      case 4: return TakeBytes(r, &out->message);
      case 5: return TakeUint32(r, &out->registration_id);
      case 6: return TakeUint32(r, &out->signed_pre_key_id);
      case 7: return TakeUint32(r, &out->kyber_pre_key_id);
      case 8: return TakeBytes(r, &out->kyber_ciphertext);
      default: return r.Skip();
    }
  });
}

// CheckVersion reads the version nibble of the first byte (the input is not
// empty) and checks it is one we speak.
Result<uint8_t> CheckVersion(ByteView in) {
  // Example: version byte 0x34 gives 3 and is accepted, 0x24 gives 2 and is a legacy error, 0x54
  // gives 5 and is unrecognized; the low nibble is not looked at on read.
  uint8_t version = in[0] >> 4;
  if (version < kMinMessageVersion) {
    return errors::LegacyCiphertextVersion(version);
  }
  if (version > kCurrentMessageVersion) {
    return errors::UnrecognizedCiphertextVersion(version);
  }
  return version;
}

// ComputeMac is HMAC-SHA256(mac_key, sender ‖ receiver ‖ authenticated)
// cut to its first 8 bytes.
Result<crypto::SecretArray<kMacBytes>> ComputeMac(
    ByteView mac_key,
    const PublicKey& sender_identity,
    const PublicKey& receiver_identity,
    ByteView authenticated) {
  if (mac_key.size() != kMacKeyBytes) {
    return errors::InvalidMacKeyLength(mac_key.size());
  }
  crypto::HmacSha256Key key(mac_key);
  crypto::HmacSha256 mac(key);
  mac.Update(sender_identity.Encode());
  mac.Update(receiver_identity.Encode());
  mac.Update(authenticated);
  // Only the first kMacBytes of the 32-byte HMAC output are kept, and both the builder and
  // VerifyMac use this same truncation.
  crypto::SecretArray<crypto::kHmacSha256Bytes> full = mac.Finish();
  crypto::SecretArray<kMacBytes> out;
  std::copy(full.data(), full.data() + kMacBytes, out.data());
  return out;
}

Bytes ToBytes(ByteView v) {
  return Bytes(v.begin(), v.end());
}

}  // namespace

uint8_t VersionByte(uint8_t message_version) {
  // Example: version 3 gives 0x34 and version 4 gives 0x44; the low nibble is always
  // kCurrentMessageVersion, whatever the message's own version.
  return static_cast<uint8_t>((message_version << 4) | kCurrentMessageVersion);
}

Result<Bytes> BuildSignalMessage(const SignalMessageFields& fields,
                                 ByteView mac_key,
                                 const PublicKey& sender_identity,
                                 const PublicKey& receiver_identity) {
  Bytes out;
  // Room for everything, so the buffer never moves while it is written.
  out.reserve(64 + fields.ciphertext.size() + fields.pq_ratchet.size());
  out.push_back(VersionByte(fields.message_version));
  Writer w(&out);
  // Tags 1 to 4 use the Present writers, since the reader treats a missing ratchet key, counter or
  // ciphertext as invalid.
  w.BytesPresent(1, fields.ratchet_key.Encode());
  w.Uint32Present(2, fields.counter);
  w.Uint32Present(3, fields.previous_counter);
  w.BytesPresent(4, fields.ciphertext);
  w.Bytes(5, fields.pq_ratchet);
  // The MAC covers the version byte and the body written so far; it is appended afterwards, so the
  // last 8 bytes of the result are the MAC.
  Result<crypto::SecretArray<kMacBytes>> mac =
      ComputeMac(mac_key, sender_identity, receiver_identity, out);
  if (!mac.ok()) return mac.take_error();
  out.insert(out.end(), mac->data(), mac->data() + kMacBytes);
  return out;
}

Result<SignalMessage> ReadSignalMessage(ByteView in) {
  // At least one byte beyond the MAC is needed for the version byte; a 9-byte input passes here
  // with an empty body, which then fails for lack of a ratchet key.
  if (in.size() <= kMacBytes) {
    return errors::CiphertextTooShort(in.size());
  }
  Result<uint8_t> version = CheckVersion(in);
  if (!version.ok()) return version.take_error();

  SignalBody body;
  // The body lies between the version byte and the trailing MAC: for a 50-byte input that is bytes
  // 1 through 41, which is 41 bytes.
  if (!DecodeBody(in.subspan(1, in.size() - 1 - kMacBytes), &body) ||
      !body.ratchet_key) {
    return errors::InvalidProtobuf();
  }
  // The ratchet key is decoded before the counter and ciphertext are checked, so a bad key's error
  // takes precedence over those missing fields.
  Result<PublicKey> ratchet_key = DecodePublicKey(*body.ratchet_key);
  if (!ratchet_key.ok()) return ratchet_key.take_error();
  if (!body.counter || !body.ciphertext) {
    return errors::InvalidProtobuf();
  }
  // Byte fields are copied out of the views so the result owns its data; serialized keeps the
  // whole input, MAC included, for VerifyMac.
  return SignalMessage{
      .message_version = *version,
      .ratchet_key = std::move(*ratchet_key),
      .counter = *body.counter,
      .previous_counter = body.previous_counter.value_or(0),
      .ciphertext = ToBytes(*body.ciphertext),
      .pq_ratchet = ToBytes(body.pq_ratchet.value_or(ByteView())),
      .serialized = ToBytes(in),
  };
}

Result<bool> VerifyMac(const SignalMessage& message,
                       const PublicKey& sender_identity,
                       const PublicKey& receiver_identity,
                       ByteView mac_key) {
  ByteView whole = message.serialized;
  // For a message from ReadSignalMessage, serialized is longer than 8 bytes, so this split leaves
  // at least one authenticated byte.
  ByteView authenticated = whole.first(whole.size() - kMacBytes);
  ByteView theirs = whole.last(kMacBytes);
  Result<crypto::SecretArray<kMacBytes>> ours =
      ComputeMac(mac_key, sender_identity, receiver_identity, authenticated);
  if (!ours.ok()) return ours.take_error();
  bool valid = crypto::ct_equal(theirs, *ours);
  // The level check comes first so the hex strings are built only when warnings are enabled.
  if (!valid && log::Enabled(log::Level::kWarning)) {
    log::Write(log::Level::kWarning,
               "Bad Mac! Their Mac: " + Hex(theirs.data(), kMacBytes) +
                   " Our Mac: " + Hex(ours->data(), kMacBytes));
  }
  return valid;
}

Bytes BuildPreKeySignalMessage(const PreKeySignalMessageFields& fields) {
  Bytes out;
  out.reserve(128 + fields.message.size() + fields.kyber_ciphertext.size());
  out.push_back(VersionByte(fields.message_version));
  Writer w(&out);
  // Tag 1 is omitted entirely when there is no one-time pre-key id, and the reader returns it as
  // nullopt.
  if (fields.pre_key_id) w.Uint32Present(1, *fields.pre_key_id);
  w.BytesPresent(2, fields.base_key.Encode());
  w.BytesPresent(3, fields.identity_key.Encode());
  w.BytesPresent(4, fields.message);
  w.Uint32Present(5, fields.registration_id);
  w.Uint32Present(6, fields.signed_pre_key_id);
  // The Kyber id and ciphertext are written together or not at all, matching the reader's
  // both-or-neither rule.
  if (fields.kyber_pre_key_id) {
    w.Uint32Present(7, *fields.kyber_pre_key_id);
    w.BytesPresent(8, fields.kyber_ciphertext);
  }
  return out;
}

Result<PreKeySignalMessage> ReadPreKeySignalMessage(ByteView in) {
  if (in.empty()) {
    return errors::CiphertextTooShort(0);
  }
  Result<uint8_t> version = CheckVersion(in);
  if (!version.ok()) return version.take_error();

  PreKeyBody body;
  // Unlike the ordinary message there is no trailing MAC, so the body runs from byte 1 to the end.
  if (!DecodeBody(in.subspan(1), &body) || !body.base_key ||
      !body.identity_key || !body.message || !body.signed_pre_key_id) {
    return errors::InvalidProtobuf();
  }
  Result<PublicKey> base_key = DecodePublicKey(*body.base_key);
  if (!base_key.ok()) return base_key.take_error();
  // Example: tag 7 present without tag 8 fails here even when both values would be well formed.
  if (body.kyber_pre_key_id.has_value() != body.kyber_ciphertext.has_value()) {
    return errors::InvalidMessage(
        MessageType::kPreKey,
        "Both or neither kyber pre_key_id and kyber_ciphertext can be present");
  }
  // Version 3 messages may leave out the Kyber fields; version 4 messages must carry them.
  if (!body.kyber_pre_key_id && *version == 4) {
    return errors::InvalidMessage(
        MessageType::kPreKey,
        "Kyber pre key must be present for this session version");
  }
  Result<PublicKey> identity_key = DecodePublicKey(*body.identity_key);
  if (!identity_key.ok()) return identity_key.take_error();
  // The inner message is only parsed here, not MAC-checked, and its version is checked on its own,
  // separately from the outer one.
  Result<SignalMessage> message = ReadSignalMessage(*body.message);
  if (!message.ok()) return message.take_error();

  // registration_id reads as 0 when absent, while pre_key_id and kyber_pre_key_id keep their
  // absence as nullopt.
  return PreKeySignalMessage{
      .message_version = *version,
      .registration_id = body.registration_id.value_or(0),
      .pre_key_id = body.pre_key_id,
      .signed_pre_key_id = *body.signed_pre_key_id,
      .kyber_pre_key_id = body.kyber_pre_key_id,
      .kyber_ciphertext = ToBytes(body.kyber_ciphertext.value_or(ByteView())),
      .base_key = std::move(*base_key),
      .identity_key = std::move(*identity_key),
      .message = std::move(*message),
      .serialized = ToBytes(in),
  };
}

}  // namespace velmo::proto
