/*
 * Maps each ErrorCode to an ErrorKind and a message template through a single switch, and builds
 * an Error by filling the template's "{}" holes in order with the given values. ErrorKindOf,
 * TextTemplateOf and Make all read the same row, so a code's kind and its text come from one
 * place.
 */
#include "failure/error.h"

#include <cassert>

namespace velmo::failure {
namespace {

// text views a string literal, so the string_view that TextTemplateOf returns stays valid for the
// whole program.
struct Row {
  ErrorKind kind;
  std::string_view text;
};

// The table: every code's kind and text. No default, and the build treats a
// missing case as an error, so a new code cannot go without either.
Row RowOf(ErrorCode code) {
  using C = ErrorCode;
  using K = ErrorKind;
  switch (code) {
    case C::kInvalidArgument:
      return {K::InvalidArgument, "invalid argument: {}"};
    case C::kInvalidState:
      return {K::Other, "invalid state for call to {} to succeed: {}"};
    case C::kInvalidProtobuf:
      return {K::InvalidMessage, "protobuf encoding was invalid"};
    case C::kCiphertextTooShort:
      return {K::InvalidMessage,
              "ciphertext serialized bytes were too short <{}>"};
    case C::kLegacyCiphertextVersion:
      return {K::InvalidMessage, "ciphertext version was too old <{}>"};
    case C::kUnrecognizedCiphertextVersion:
      return {K::InvalidMessage, "ciphertext version was unrecognized <{}>"};
    case C::kUnrecognizedMessageVersion:
      return {K::InvalidMessage, "unrecognized message version <{}>"};
    case C::kNoKeyTypeIdentifier:
      return {K::InvalidKey, "no key type identifier"};
    case C::kBadKeyType: return {K::InvalidKey, "bad key type <{}>"};
    case C::kBadKeyLength:
      return {K::InvalidKey, "bad key length <{}> for key with type <{}>"};
    case C::kSignatureValidationFailed:
      return {K::InvalidKey, "invalid signature detected"};
    case C::kUntrustedIdentity:
      return {K::UntrustedIdentity, "untrusted identity for address {}"};
    case C::kInvalidPreKeyId:
      return {K::InvalidPreKeyId, "invalid prekey identifier"};
    case C::kInvalidSignedPreKeyId:
      return {K::InvalidPreKeyId, "invalid signed prekey identifier"};
    case C::kInvalidKyberPreKeyId:
      return {K::InvalidPreKeyId, "invalid Kyber prekey identifier"};
    case C::kInvalidMacKeyLength:
      return {K::Other, "invalid MAC key length <{}>"};
    case C::kSessionNotFound:
      return {K::NoSession, "session with {} not found"};
    case C::kInvalidSessionStructure:
      return {K::NoSession, "invalid session: {}"};
    case C::kDuplicatedMessage:
      return {K::DuplicateMessage, "message with old counter {} / {}"};
    case C::kInvalidMessage:
      return {K::InvalidMessage, "invalid {} message: {}"};
    case C::kBadKemKeyType: return {K::InvalidKey, "bad KEM key type <{}>"};
    case C::kWrongKemKeyType:
      return {K::Other, "unexpected KEM key type <{}> (expected <{}>)"};
    case C::kBadKemKeyLength:
      return {K::Other, "bad KEM key length <{}> for key with type <{}>"};
    case C::kBadKemCiphertextLength:
      return {K::Other,
              "bad KEM ciphertext length <{}> for key with type <{}>"};
    // kOther's template is one bare hole, so its single value becomes the whole message.
    case C::kOther: return {K::Other, "{}"};

    // Every code from here to kChainNotAvailable has the Other kind, whether or not its template
    // takes values.
    case C::kStateDecode: return {K::Other, "state decode failed"};
    case C::kNotImplemented: return {K::Other, "not yet implemented"};
    case C::kMessageDecode: return {K::Other, "message decode failed"};
    case C::kMacVerification: return {K::Other, "MAC verification failed"};
    case C::kEpochOutOfRange: return {K::Other, "epoch not in valid range: {}"};
    case C::kEncoding: return {K::Other, "Encoding error: {}"};
    case C::kSerialization: return {K::Other, "Serialization: {}"};
    case C::kVersionMismatch:
      return {K::Other, "Version mismatch after negotiation"};
    case C::kMinimumVersion: return {K::Other, "Minimum version"};
    case C::kKeyJump: return {K::Other, "Key jump: {} - {}"};
    case C::kKeyTrimmed: return {K::Other, "Key trimmed: {}"};
    case C::kKeyAlreadyRequested:
      return {K::Other, "Key already requested: {}"};
    case C::kErroneousData:
      return {K::Other, "Erroneous data received from remote party"};
    case C::kSendKeyEpochDecreased:
      return {K::Other, "Send key epoch decreased ({} -> {})"};
    case C::kInvalidParams: return {K::Other, "Invalid params: {}"};
    case C::kChainNotAvailable: return {K::Other, "Chain not available"};

    // These codes have the InvalidArgument kind and templates with no holes, so Make must be given
    // no values for them.
    case C::kEmptyCiphertext: return {K::InvalidArgument, "empty ciphertext"};
    case C::kPreKeyIdOverflow:
      return {K::InvalidArgument, "prekey id overflow"};
    case C::kKyberPreKeyIdOverflow:
      return {K::InvalidArgument, "kyber prekey id overflow"};
    case C::kPreKeyGoesTogether:
      return {K::InvalidArgument, "pre_key_id and pre_key_public go together"};
    case C::kKyberPreKeyGoesTogether:
      return {K::InvalidArgument,
              "kyber prekey id, key and signature go together"};
  }
  // Only a value cast from outside the list gets here.
  return {K::Other, "{}"};
}

}  // namespace

// Only the kind is taken from the row; the template is not touched.
ErrorKind ErrorKindOf(ErrorCode code) {
  return RowOf(code).kind;
}

// The template comes back unfilled, with its "{}" holes still in place.
std::string_view TextTemplateOf(ErrorCode code) {
  return RowOf(code).text;
}

// Make fills holes left to right, one value each; for example, kBadKeyLength with {"7", "5"} gives
// "bad key length <7> for key with type <5>".
Error Make(ErrorCode code, std::initializer_list<std::string_view> values) {
  std::string_view text = RowOf(code).text;
  // The reserved size is the template length plus every value, two bytes per hole more than
  // needed, so the appends below never reallocate.
  size_t size = text.size();
  for (std::string_view v : values) size += v.size();
  Error error{code, {}};
  error.message.reserve(size);
  const std::string_view* next = values.begin();
  for (;;) {
    // The search covers only the text still to copy, because remove_prefix drops each filled hole.
    const size_t hole = text.find("{}");
    if (hole == std::string_view::npos) break;
    error.message.append(text.substr(0, hole));
    assert(next != values.end() && "fewer values than the template's holes");
    // With assertions compiled out, a missing value leaves that hole empty, since the "{}" is
    // still skipped.
    if (next != values.end()) error.message.append(*next++);
    // This moves past the hole's two characters, so the next find starts after it.
    text.remove_prefix(hole + 2);
  }
  // With assertions compiled out, values beyond the last hole are dropped.
  assert(next == values.end() && "more values than the template's holes");
  // This copies the tail after the last hole; a template with no holes is copied whole here.
  error.message.append(text);
  return error;
}

}  // namespace velmo::failure
