// The engine's one failure model. A failure is a code and its rendered text;
// the code alone decides the kind the Dart side sees, and every text is made
// from the one template its code has (error.cc), so that no two places spell
// a text differently and no code goes without a kind.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace velmo::failure {

// Codes 0-255 are the session layer's own error numbers (gaps belong to
// failures this engine never raises); the post-quantum ratchet's numbers
// follow from 0x100, and failures the operations find in their arguments
// from 0x200. A code's value never changes once given out.
enum class ErrorCode : uint16_t {
  // Session layer.
  kInvalidArgument = 0,
  kInvalidState = 1,
  kInvalidProtobuf = 2,
  kCiphertextTooShort = 3,
  kLegacyCiphertextVersion = 4,
  kUnrecognizedCiphertextVersion = 5,
  kUnrecognizedMessageVersion = 6,
  kNoKeyTypeIdentifier = 9,
  kBadKeyType = 10,
  kBadKeyLength = 11,
  kSignatureValidationFailed = 12,
  kUntrustedIdentity = 13,
  kInvalidPreKeyId = 14,
  kInvalidSignedPreKeyId = 15,
  kInvalidKyberPreKeyId = 16,
  kInvalidMacKeyLength = 17,
  kSessionNotFound = 19,
  kInvalidSessionStructure = 20,
  kDuplicatedMessage = 23,
  kInvalidMessage = 24,
  kBadKemKeyType = 30,
  kWrongKemKeyType = 31,
  kBadKemKeyLength = 32,
  kBadKemCiphertextLength = 33,
  kOther = 255,  // a failure with a text of its own

  // Post-quantum ratchet (its own number + 0x100). The session layer turns
  // these into its own failures before a caller can see them.
  kStateDecode = 0x100,
  kNotImplemented = 0x101,
  kMessageDecode = 0x102,
  kMacVerification = 0x103,
  kEpochOutOfRange = 0x104,
  kEncoding = 0x105,
  kSerialization = 0x106,
  kVersionMismatch = 0x107,
  kMinimumVersion = 0x108,
  kKeyJump = 0x109,
  kKeyTrimmed = 0x10A,
  kKeyAlreadyRequested = 0x10B,
  kErroneousData = 0x10C,
  kSendKeyEpochDecreased = 0x10D,
  kInvalidParams = 0x10E,
  kChainNotAvailable = 0x10F,

  // Arguments an operation refuses before the session layer sees them.
  kEmptyCiphertext = 0x200,
  kPreKeyIdOverflow = 0x201,
  kKyberPreKeyIdOverflow = 0x202,
  kPreKeyGoesTogether = 0x203,
  kKyberPreKeyGoesTogether = 0x204,
};

// The kinds the Dart side tells failures apart by; their numbers cross the
// bridge.
enum class ErrorKind : int32_t {
  InvalidMessage = 0,
  NoSession = 1,
  DuplicateMessage = 2,
  UntrustedIdentity = 3,
  InvalidPreKeyId = 4,
  InvalidKey = 5,
  InvalidArgument = 6,
  Other = 7,
};

struct Error {
  ErrorCode code = ErrorCode::kOther;
  std::string message;  // the rendered text

  bool operator==(const Error&) const = default;
};

// A code's kind and its text template, each {} standing for one inserted
// value.
ErrorKind ErrorKindOf(ErrorCode code);
std::string_view TextTemplateOf(ErrorCode code);

// Make renders `code`'s template with `values` in place of its holes, in
// order (inserted values are not searched for holes).
Error Make(ErrorCode code, std::initializer_list<std::string_view> values = {});

}  // namespace velmo::failure
