// Operations 2, 3 and 16: the store frame around the session steps. The
// stores are built from the snapshot, the step runs against them, and only
// a step that succeeded has its changes exported; a failure hands back the
// error alone.
#include <utility>

#include "api/protocol/bundle_check.h"
#include "api/protocol/operations.h"
#include "api/protocol/store_frame.h"
#include "session/bundle_setup.h"
#include "session/pre_key_message.h"
#include "session/session_cipher.h"

namespace velmo::api {

// Each builds the stores where its reply keeps them: a failure drops the
// reply and hands back the error alone.
Outcome<DecryptReply> DecryptMessage(const StoreSnapshotView& store,
                                     PeerAddress address,
                                     SignalMessageKind kind,
                                     ByteView ciphertext) {
  DecryptReply reply;
  store::ProtocolStores& stores = reply.changes.stores;
  proto::Status built = BuildStoresInto(store, &stores, &address);
  if (!built.ok()) return built.take_error();
  const StepContext context = StepContext::System();
  proto::Result<SecretBytes> plaintext =
      kind == SignalMessageKind::PreKey
          ? DecryptPreKeyMessage(stores, address, ciphertext, context)
          : DecryptOrdinary(stores, address, ciphertext, context);
  if (!plaintext.ok()) return plaintext.take_error();
  reply.plaintext = std::move(plaintext.value());
  return reply;
}

Outcome<EncryptReply> EncryptMessage(const StoreSnapshotView& store,
                                     PeerAddress address,
                                     ByteView plaintext) {
  EncryptReply reply;
  store::ProtocolStores& stores = reply.changes.stores;
  proto::Status built = BuildStoresInto(store, &stores, &address);
  if (!built.ok()) return built.take_error();
  proto::Result<EncryptedMessage> message =
      EncryptFor(stores, address, plaintext, StepContext::System());
  if (!message.ok()) return message.take_error();
  reply.kind = message->kind;
  reply.version = message->version;
  reply.ciphertext = std::move(message->bytes);
  return reply;
}

Outcome<StoreExport> ProcessPreKeyBundle(const StoreSnapshotView& store,
                                         PeerAddress address,
                                         PreKeyBundle bundle) {
  StoreExport changes;
  proto::Status built = BuildStoresInto(store, &changes.stores, &address);
  if (!built.ok()) return built.take_error();
  Outcome<CheckedBundle> checked = CheckBundle(bundle);
  if (!checked.ok()) return checked.error();
  proto::Status set_up = InitiateSession(
      changes.stores, address, checked.value(), StepContext::System());
  if (!set_up.ok()) return set_up.take_error();
  return changes;
}

}  // namespace velmo::api
