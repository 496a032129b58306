/*
 * Stateless operations: a ciphertext's version, the high four bits of its first byte (0x33 gives
 * 3), and empty default records.
 */
#include "api/standalone_operations.h"

namespace velmo::api {

Outcome<uint8_t> CiphertextVersion(Bytes ciphertext) {
  if (ciphertext.empty()) {
    return failure::Make(failure::ErrorCode::kEmptyCiphertext);
  }
  return static_cast<uint8_t>(ciphertext[0] >> 4);
}

StoreChanges StoreChangesDefault() {
  return StoreChanges{};
}

StoreSnapshot StoreSnapshotDefault() {
  return StoreSnapshot{};
}

}  // namespace velmo::api
