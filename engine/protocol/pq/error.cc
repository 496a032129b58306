/*
 * Builds each of the ratchet's failures by passing its code to failure::Make, together with the
 * numbers or text that some codes report; numbers are passed as decimal strings.
 */
#include "protocol/pq/error.h"

namespace velmo::pq::errors {
namespace {

using failure::Make;

// Decimal text of n; for example, 300 becomes "300". Every numeric argument of a failure below is
// passed this way.
std::string Number(uint64_t n) {
  return std::to_string(n);
}

}  // namespace

Error StateDecode() {
  return Make(ErrorCode::kStateDecode);
}

Error MessageDecode() {
  return Make(ErrorCode::kMessageDecode);
}

Error MacVerification() {
  return Make(ErrorCode::kMacVerification);
}

Error EpochOutOfRange(uint64_t epoch) {
  return Make(ErrorCode::kEpochOutOfRange, {Number(epoch)});
}

Error VersionMismatch() {
  return Make(ErrorCode::kVersionMismatch);
}

Error MinimumVersion() {
  return Make(ErrorCode::kMinimumVersion);
}

// Both ends of the jump are reported, with `from` first and then `to`.
Error KeyJump(uint32_t from, uint32_t to) {
  return Make(ErrorCode::kKeyJump, {Number(from), Number(to)});
}

Error KeyTrimmed(uint32_t index) {
  return Make(ErrorCode::kKeyTrimmed, {Number(index)});
}

Error KeyAlreadyRequested(uint32_t index) {
  return Make(ErrorCode::kKeyAlreadyRequested, {Number(index)});
}

Error ErroneousData() {
  return Make(ErrorCode::kErroneousData);
}

Error SendKeyEpochDecreased(uint64_t from, uint64_t to) {
  return Make(ErrorCode::kSendKeyEpochDecreased, {Number(from), Number(to)});
}

// This is the only constructor that takes free text, and the caller's text becomes the failure's
// one argument.
Error InvalidParams(std::string_view what) {
  return Make(ErrorCode::kInvalidParams, {what});
}

Error ChainNotAvailable() {
  return Make(ErrorCode::kChainNotAvailable);
}

}  // namespace velmo::pq::errors
