// The frame of the operations that work on the protocol stores (2, 3, 16):
// build the five stores from the snapshot the Dart side handed in, and
// export what the call changed.
#pragma once

#include "api/outcome.h"
#include "api/records.h"
#include "protocol/error.h"
#include "store/stores.h"
#include "wire/codec.h"

namespace velmo::api {

// BuildStores checks, in this order, the identities, the sessions, the
// one-time, signed and Kyber pre-key records, and reads the own identity key
// pair; the first failure is the result. The stores view the snapshot's
// entries where they stand, so the buffer `snapshot` views must outlive
// them; records are decoded when a step asks for them.
Outcome<store::ProtocolStores> BuildStores(const StoreSnapshotView& snapshot);
// The same into `*stores`, freshly made, so that an operation builds them
// where its reply keeps them instead of moving them there. An operation
// whose step works on one session names its address: that record is then
// decoded by the build's walk over it, not walked twice
// (store::SessionStore::Load).
proto::Status BuildStoresInto(const StoreSnapshotView& snapshot,
                              store::ProtocolStores* stores,
                              const PeerAddress* step_address = nullptr);
// The same for a snapshot held as values: the stores keep its encoding.
Outcome<store::ProtocolStores> BuildStores(const StoreSnapshot& snapshot);

// StoreExport is the changes part of a reply, in the StoreChanges encoding,
// written straight from the stores: what the store operations saved,
// stored, replaced, removed or marked used, in address and id order, each
// record a store operation saved or stored encoded once, into the reply
// itself. Writing cannot fail. Reading one checks a StoreChanges and keeps
// nothing; tests and fuzzing read the written bytes back as a StoreChanges.
struct StoreExport {
  store::ProtocolStores stores;
};
void Write(wire::ByteWriter& out, const StoreExport& changes);
[[nodiscard]] bool Read(wire::ByteReader& in, StoreExport* out);

// The replies of operations 2 and 3: DecryptResult and EncryptResult with
// their changes written from the stores.
struct DecryptReply {
  SecretBytes plaintext;
  StoreExport changes;

  static constexpr auto Fields() {
    return std::tuple(&DecryptReply::plaintext, &DecryptReply::changes);
  }
};

struct EncryptReply {
  SignalMessageKind kind = SignalMessageKind::Whisper;
  uint8_t version = 0;
  Bytes ciphertext;
  StoreExport changes;

  static constexpr auto Fields() {
    return std::tuple(&EncryptReply::kind, &EncryptReply::version,
                      &EncryptReply::ciphertext, &EncryptReply::changes);
  }
};

// A session-layer failure goes back as it is; the reply gives it its kind
// (ToEngineError, api/engine_error.h).

}  // namespace velmo::api
