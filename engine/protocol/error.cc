/*
 * Builds the session layer's errors. Each constructor in errors turns its arguments into text and
 * passes them, in order, to failure::Make with one fixed code, so that code's template alone
 * decides the wording. Numbers are written in decimal, a key type as "0x" and two hex digits, and
 * a message type by its name. Hex and MessageTypeName are also used on their own, for log lines.
 */
#include "protocol/error.h"

namespace velmo::proto {

// The enum can hold any uint8_t, so a value other than 2 or 3 falls out of the switch and is named
// "Unknown".
std::string_view MessageTypeName(MessageType type) {
  switch (type) {
    case MessageType::kWhisper: return "Whisper";
    case MessageType::kPreKey: return "PreKey";
  }
  return "Unknown";
}

// Writes two lower-case digits per byte, high nibble first: byte 0xA5 gives "a5". Size 0 gives an
// empty string. A uint8_t shifted right by 4 stays in 0..15, so it always indexes a digit.
std::string Hex(const uint8_t* data, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; i++) {
    out.push_back(kDigits[data[i] >> 4]);
    out.push_back(kDigits[data[i] & 15]);
  }
  return out;
}

namespace errors {
namespace {

using failure::Make;

// Narrow arguments widen to uint64_t first, so a uint8_t version 3 renders as "3" and not as a raw
// character.
std::string Number(uint64_t n) {
  return std::to_string(n);
}

}  // namespace

Error InvalidArgument(std::string_view what) {
  return Make(ErrorCode::kInvalidArgument, {what});
}

Error InvalidState(std::string_view call, std::string_view what) {
  return Make(ErrorCode::kInvalidState, {call, what});
}

Error InvalidProtobuf() {
  return Make(ErrorCode::kInvalidProtobuf);
}

Error CiphertextTooShort(size_t length) {
  return Make(ErrorCode::kCiphertextTooShort, {Number(length)});
}

Error LegacyCiphertextVersion(uint8_t version) {
  return Make(ErrorCode::kLegacyCiphertextVersion, {Number(version)});
}

Error UnrecognizedCiphertextVersion(uint8_t version) {
  return Make(ErrorCode::kUnrecognizedCiphertextVersion, {Number(version)});
}

Error UnrecognizedMessageVersion(uint32_t version) {
  return Make(ErrorCode::kUnrecognizedMessageVersion, {Number(version)});
}

// Type 5 renders as "0x05", since Hex always writes two digits.
Error BadKeyType(uint8_t type) {
  return Make(ErrorCode::kBadKeyType, {"0x" + Hex(&type, 1)});
}

Error SignatureValidationFailed() {
  return Make(ErrorCode::kSignatureValidationFailed);
}

Error UntrustedIdentity(std::string_view address) {
  return Make(ErrorCode::kUntrustedIdentity, {address});
}

Error InvalidPreKeyId() {
  return Make(ErrorCode::kInvalidPreKeyId);
}

Error InvalidSignedPreKeyId() {
  return Make(ErrorCode::kInvalidSignedPreKeyId);
}

Error InvalidKyberPreKeyId() {
  return Make(ErrorCode::kInvalidKyberPreKeyId);
}

Error InvalidMacKeyLength(size_t length) {
  return Make(ErrorCode::kInvalidMacKeyLength, {Number(length)});
}

Error SessionNotFound(std::string_view address) {
  return Make(ErrorCode::kSessionNotFound, {address});
}

Error InvalidSession(std::string_view what) {
  return Make(ErrorCode::kInvalidSessionStructure, {what});
}

// The chain index fills the first hole and the counter the second: (3, 1) gives "message with old
// counter 3 / 1".
Error DuplicatedMessage(uint32_t chain_index, uint32_t counter) {
  return Make(ErrorCode::kDuplicatedMessage,
              {Number(chain_index), Number(counter)});
}

Error InvalidMessage(MessageType type, std::string_view reason) {
  return Make(ErrorCode::kInvalidMessage, {MessageTypeName(type), reason});
}

}  // namespace errors
}  // namespace velmo::proto
