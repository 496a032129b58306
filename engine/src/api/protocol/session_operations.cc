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

Outcome<DecryptReply> DecryptMessage(const StoreSnapshotView& store,
                                     PeerAddress address,
                                     SignalMessageKind kind,
                                     ByteView ciphertext) {
  Outcome<store::ProtocolStores> stores = BuildStores(store);
  if (!stores.ok()) return stores.error();
  const StepContext context = StepContext::System();
  proto::Result<SecretBytes> plaintext =
      kind == SignalMessageKind::PreKey
          ? DecryptPreKeyMessage(stores.value(), address, ciphertext, context)
          : DecryptOrdinary(stores.value(), address, ciphertext, context);
  if (!plaintext.ok()) return plaintext.take_error();
  return DecryptReply{std::move(plaintext.value()),
                      {std::move(stores.value())}};
}

Outcome<EncryptReply> EncryptMessage(const StoreSnapshotView& store,
                                     PeerAddress address,
                                     ByteView plaintext) {
  Outcome<store::ProtocolStores> stores = BuildStores(store);
  if (!stores.ok()) return stores.error();
  proto::Result<EncryptedMessage> message =
      EncryptFor(stores.value(), address, plaintext, StepContext::System());
  if (!message.ok()) return message.take_error();
  return EncryptReply{message->kind,
                      message->version,
                      std::move(message->bytes),
                      {std::move(stores.value())}};
}

Outcome<StoreExport> ProcessPreKeyBundle(const StoreSnapshotView& store,
                                         PeerAddress address,
                                         PreKeyBundle bundle) {
  Outcome<store::ProtocolStores> stores = BuildStores(store);
  if (!stores.ok()) return stores.error();
  Outcome<CheckedBundle> checked = CheckBundle(bundle);
  if (!checked.ok()) return checked.error();
  proto::Status set_up = InitiateSession(
      stores.value(), address, checked.value(), StepContext::System());
  if (!set_up.ok()) return set_up.take_error();
  return StoreExport{std::move(stores.value())};
}

}  // namespace velmo::api
