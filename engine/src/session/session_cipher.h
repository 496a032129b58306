// The Double Ratchet of an established session: encryption for a peer
// address, and decryption of ordinary messages with the record's current
// state or, failing that, one of its archived states. Each message key is
// salted with the post-quantum ratchet's key for that message.
#pragma once

#include <cstdint>

#include "protocol/error.h"
#include "protocol/messages.h"
#include "protocol/records.h"
#include "session/names.h"
#include "session/step_context.h"
#include "store/stores.h"

namespace velmo::api {

using crypto::ByteView;

// Forward jump allowed within one receiving chain, in either ratchet.
inline constexpr uint32_t kMaxForwardJump = 25000;
// A session with oneself (between the user's own devices) that was stored
// before the call may jump further, up to this cap. The chains are stepped
// before the MAC can be checked, so the cap bounds what one unauthenticated
// message can cost: about 0.1 s of Double Ratchet steps plus 0.2 s of
// post-quantum ones. Honest traffic past it has lost more than a hundred
// times the 2000 keys a chain keeps. A state that the message being
// decrypted has just set up gets kMaxForwardJump, like any other.
inline constexpr uint32_t kMaxSelfSessionJump = 1u << 18;

// Whether the current state of a record was there before the call or was
// just set up by the pre-key message being decrypted.
enum class CurrentState { kStored, kJustSetUp };

struct EncryptedMessage {
  SignalMessageKind kind;
  uint8_t version;  // the message version, the high nibble of byte 0
  Bytes bytes;
};

// EncryptFor encrypts `plaintext` with the current state of `address`'s
// session: a pre-key message while the session is unanswered, an ordinary
// one after. Fails with "session with {} not found" without a current state
// or when the unanswered state is more than 30 days old, with the session
// state's read failures, "invalid state for call to message_encrypt to
// succeed: ..." and "untrusted identity for address {}". Writes the peer
// identity and the record to the stores only on success.
proto::Result<EncryptedMessage> EncryptFor(store::ProtocolStores& stores,
                                           const PeerAddress& address,
                                           ByteView plaintext,
                                           const StepContext& context);

// DecryptOrdinary reads and decrypts an ordinary message from `address`:
// the message read failures, "session with {} not found", the failures of
// DecryptWithRecord and "untrusted identity for address {}". On success the
// peer identity and the updated record are in the stores.
proto::Result<SecretBytes> DecryptOrdinary(store::ProtocolStores& stores,
                                           const PeerAddress& address,
                                           ByteView bytes,
                                           const StepContext& context);

// DecryptWithRecord decrypts `message` with the current state of `record`,
// then (for an ordinary message only) with each archived state from the
// most recent; a state that works becomes the current one. A duplicate is
// reported as "message with old counter {} / {}" at once; any other failure
// as "invalid {} message: decryption failed", the reasons going to the log.
// On failure `record` may have changed (the last state tried is tried in
// place, not on a copy), so a caller throws it away. With `edits`, a
// success with the current state tells there what that state may have
// changed; a success with an archived state (which rearranges the record)
// leaves it nullopt.
proto::Result<SecretBytes> DecryptWithRecord(
    proto::RecordStructure& record,
    const PeerAddress& address,
    const proto::SignalMessage& message,
    proto::MessageType type,
    const StepContext& context,
    CurrentState current = CurrentState::kStored,
    std::optional<proto::RecordEdits>* edits = nullptr);

}  // namespace velmo::api
