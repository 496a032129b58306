/*
 * Encrypts and decrypts one-to-one messages with the session states kept in a peer's record.
 * EncryptFor steps the current state's sending chain and post-quantum ratchet, builds an ordinary
 * or a pre-key message, checks trust and stores the record. DecryptOrdinary and DecryptWithRecord
 * try the current state, then each archived one, through DecryptWithState; the first state that
 * decrypts becomes current. DecryptWithState finds or opens the receiving chain, takes the message
 * seed, advances the post-quantum ratchet, verifies the MAC and decrypts AES-256-CBC, changing
 * only the state it was handed.
 */
#include "session/session_cipher.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "crypto/aes_cbc.h"
#include "protocol/pq/ratchet.h"
#include "protocol/session_state.h"
#include "session/ratchet_keys.h"
#include "session/session_log.h"

namespace velmo::api {
namespace {

using proto::Error;
using proto::MessageType;
using proto::PublicKey;
using proto::Result;
using proto::SessionStructure;
using session_log::HexOf;
namespace errors = proto::errors;

bool WithOneself(const SessionStructure& state) {
  return state.local_identity_public == state.remote_identity_public;
}

// How far one message may move a receiving chain of `state`, in either
// ratchet.
uint32_t MaxJump(const SessionStructure& state, CurrentState which) {
  // Only a stored state of a session with oneself gets the self-session limit; a state just set up
  // by a pre-key message keeps kMaxForwardJump even when both identity keys are ours.
  return which == CurrentState::kStored && WithOneself(state)
             ? kMaxSelfSessionJump
             : kMaxForwardJump;
}

bool IsStale(const proto::PendingPreKey& pending, uint64_t now_seconds) {
  // Written so that a timestamp near the top of the range cannot wrap.
  return now_seconds > pending.timestamp &&
         now_seconds - pending.timestamp >
             proto::kMaxUnacknowledgedSessionAgeSeconds;
}

// The message key of counter `counter` in `chain`, taken from the kept keys
// (an earlier message that was skipped) or by stepping the chain forward
// and keeping the seeds passed over. Either way the chain changes.
Result<proto::KeptMessageKey> TakeMessageSeed(proto::Chain& chain,
                                              const proto::SignalMessage& m,
                                              MessageType type,
                                              uint32_t max_jump) {
  Result<ChainKeyValue> chain_key = proto::ReceiverChainKey(chain);
  if (!chain_key.ok()) return chain_key.error();
  const uint32_t index = chain_key->index;
  const uint32_t counter = m.counter;

  // A counter below the chain's index can only be a skipped message whose seed was kept; when none
  // is kept for it, its key was already used or dropped, and it is reported as a duplicate.
  if (counter < index) {
    Result<std::optional<proto::KeptMessageKey>> kept =
        proto::TakeMessageKey(chain, counter);
    if (!kept.ok()) return kept.error();
    if (!kept->has_value()) {
      session_log::Line(log::Level::kInfo,
                        "Duplicate message for counter: ", counter);
      return errors::DuplicatedMessage(index, counter);
    }
    return std::move(**kept);
  }

  // Here counter is at least index, so the subtraction cannot wrap: index 5 and counter 9 give a
  // jump of 4.
  const uint32_t jump = counter - index;
  // A jump within kMaxForwardJump passes silently; a larger one passes only when max_jump allows
  // it, and is logged.
  if (jump > kMaxForwardJump) {
    if (jump > max_jump) {
      session_log::Line(log::Level::kError,
                        "Exceeded future message limit: ", max_jump,
                        ", index: ", index, ", counter: ", counter, ")");
      return errors::InvalidMessage(type,
                                    "message from too far into the future");
    }
    session_log::Line(log::Level::kInfo, "Jumping ahead ", jump,
                      " messages (index: ", index, ", counter: ", counter, ")");
  }

  // Only the newest kept keys survive, so the seeds of older skipped
  // messages are stepped over without being collected.
  const uint32_t first_kept =
      jump > proto::kMaxMessageKeys
          ? counter - static_cast<uint32_t>(proto::kMaxMessageKeys)
          : index;
  // With kMaxMessageKeys of N, index 0 and counter N + 10, first_kept is 10: seeds 10 to N + 9 are
  // kept, and 0 to 9 are stepped over.
  std::vector<proto::MessageKey> skipped;
  skipped.reserve(counter - first_kept);
  ChainKeyValue current = *chain_key;
  // Each pass yields the seed of current.index; the loop ends with current at counter, whose seed
  // is taken below rather than kept.
  while (current.index < counter) {
    ChainStep step = StepChain(current);
    if (current.index >= first_kept) {
      proto::MessageKey& kept = skipped.emplace_back();
      kept.index = current.index;
      kept.seed.assign(step.seed);
    }
    current = step.next;
  }
  ChainStep step = StepChain(current);
  // The chain key moves one past counter, so this message's seed cannot be derived from the chain
  // again.
  proto::SetReceiverChainKey(chain, step.next);
  if (!skipped.empty()) {
    proto::KeepMessageKeys(chain, std::move(skipped));
  }
  return proto::KeptMessageKey(proto::KeyBytes(step.seed));
}

// DecryptWithState is one attempt with one state, which it updates in
// place; the caller hands in a state it can throw away on failure. On
// success `*changed`, when given, says which of the state's embedded
// messages it changed (proto::RecordEdits).
Result<SecretBytes> DecryptWithState(SessionStructure& state,
                                     const proto::SignalMessage& message,
                                     MessageType type,
                                     const StepContext& context,
                                     CurrentState which,
                                     uint32_t* changed = nullptr) {
  // A state without a 32-byte root key counts as no session at all.
  if (state.root_key.size() != 32) {
    return errors::InvalidMessage(type, "No session available to decrypt");
  }
  if (message.message_version != proto::SessionVersion(state)) {
    return errors::UnrecognizedMessageVersion(message.message_version);
  }

  Result<proto::Chain*> found =
      proto::FindReceiverChain(state, message.ratchet_key);
  if (!found.ok()) return found.error();
  // A null chain means the peer's ratchet key is new to this state, which opens a new turn of the
  // ratchet.
  proto::Chain* chain = *found;
  // A new receiving chain also moves the sending chain (and the root key
  // and previous counter, which are written afresh in any case).
  const uint32_t chains_changed =
      proto::RecordEdits::kReceiverChains |
      (chain == nullptr ? proto::RecordEdits::kSenderChain : 0);
  if (chain == nullptr) {
    const auto their_key = message.ratchet_key.Encode();
    session_log::Line(log::Level::kInfo, HexOf{their_key},
                      " creating new chains.");
    Result<proto::PrivateKey> our_private =
        proto::SenderRatchetPrivateKey(state);
    if (!our_private.ok()) return our_private.error();
    // Their new ratchet key opens a receiving chain; a fresh key of ours
    // opens the next sending chain.
    const std::optional<RootStepResult> receiving =
        RootStep(state.root_key, *our_private, message.ratchet_key);
    if (!receiving) {
      // A low-order ratchet key: its chains would be known to anyone.
      return errors::InvalidMessage(type, "decryption failed");
    }
    // Our sending ratchet key is replaced by a fresh pair from context.rng, and the second root
    // step runs on the root key the first one gave.
    const proto::KeyPair fresh = proto::KeyPair::Generate(context.rng);
    const std::optional<RootStepResult> sending =
        RootStep(receiving->root_key, fresh.private_key, message.ratchet_key);
    if (!sending) {
      return errors::InvalidMessage(type, "decryption failed");
    }
    const std::optional<proto::ChainKey>& old_sending =
        state.sender_chain->chain_key;
    // previous_counter is the last counter sent on the old sending chain, one below its index:
    // index 5 gives 4, and a chain that never sent (index 0) gives 0.
    const uint32_t old_index = old_sending ? old_sending->index : 0;

    // Only the second step's root key is kept; the first step's root key serves only as the salt
    // of the second.
    state.root_key.assign(sending->root_key);
    proto::AddReceiverChain(state, message.ratchet_key, receiving->chain_key);
    state.previous_counter = old_index == 0 ? 0 : old_index - 1;
    proto::SetSenderChain(state, fresh, sending->chain_key);
    // The receiving chain just added is taken as the last one in receiver_chains.
    chain = &state.receiver_chains.back();
  } else {
    session_log::Line(log::Level::kDebug, HexOf{message.ratchet_key.Encode()},
                      " has existing receiver chain.");
  }

  // The same limit bounds both the classical chain and the post-quantum ratchet.
  const uint32_t max_jump = MaxJump(state, which);
  Result<proto::KeptMessageKey> seed =
      TakeMessageSeed(*chain, message, type, max_jump);
  if (!seed.ok()) return seed.error();

  // The post-quantum ratchet advances only after the classical seed was taken; both changes live
  // in the state handed in, which the caller discards if the MAC or padding check fails later.
  pq::Result<pq::RecordReceiveResult> pq_step =
      pq::ReceiveInRecord(state.pq_ratchet_state, message.pq_ratchet, max_jump);
  if (!pq_step.ok()) {
    // A post-quantum state that cannot be decoded is reported as a broken session state; every
    // other post-quantum error counts as a bad message.
    if (pq_step.error().code == pq::ErrorCode::kStateDecode) {
      return errors::InvalidState(
          "decrypt_message_with_state",
          "post-quantum ratchet error: " + pq_step.error().message);
    }
    session_log::Line(log::Level::kError,
                      "post-quantum ratchet error in "
                      "decrypt_message_with_state: ",
                      pq_step.error().message);
    return errors::InvalidMessage(type, "post-quantum ratchet error");
  }
  state.pq_ratchet_state = std::move(pq_step->state);

  MessageKeys keys;
  // A seed, whether just stepped to or kept from a skipped message, is expanded with the
  // post-quantum key as salt.
  if (const auto* from_seed = std::get_if<proto::KeyBytes>(&*seed)) {
    keys = DeriveMessageKeys(*from_seed, pq_step->key);
  } else {
    // Keys stored explicitly by some other writer cannot take the
    // post-quantum salt; such a message has no defined key.
    if (pq_step->key) {
      session_log::Line(log::Level::kError,
                        "explicit message keys for counter ", message.counter,
                        " cannot take a post-quantum key");
      return errors::InvalidMessage(type, "failed to decrypt");
    }
    const auto& stored = std::get<proto::ExplicitMessageKeys>(*seed);
    keys.cipher_key = stored.cipher_key;
    keys.mac_key = stored.mac_key;
    keys.iv = stored.iv;
  }

  Result<std::optional<PublicKey>> peer = proto::RemoteIdentityKey(state);
  if (!peer.ok()) return peer.error();
  if (!peer->has_value()) {
    return errors::InvalidSession("cannot decrypt without remote identity key");
  }
  Result<PublicKey> own = proto::LocalIdentityKey(state);
  if (!own.ok()) return own.error();
  // The MAC, which covers both identity keys, is checked before any ciphertext is decrypted.
  Result<bool> mac_ok = proto::VerifyMac(message, **peer, *own, keys.mac_key);
  if (!mac_ok.ok()) return mac_ok.error();
  if (!*mac_ok) {
    return errors::InvalidMessage(type, "MAC verification failed");
  }

  std::optional<Bytes> plaintext =
      crypto::Aes256CbcDecrypt(keys.cipher_key, keys.iv, message.ciphertext);
  if (!plaintext) {
    session_log::Line(log::Level::kWarning, "failed to decrypt 1:1 message: ",
                      "bad ciphertext length or padding");
    return errors::InvalidMessage(type, "failed to decrypt");
  }
  SecretBytes out(plaintext->begin(), plaintext->end());
  // The plaintext is copied into SecretBytes and the temporary buffer is wiped.
  crypto::secure_wipe(plaintext->data(), plaintext->size());

  // The peer has answered: later messages of this state are ordinary ones.
  if (changed != nullptr) {
    // Pending data is read before ClearPendingPreKey, so changed reports that the pending fields
    // were edited.
    const bool pending = state.pending_pre_key || state.pending_kyber_pre_key;
    *changed = chains_changed | (pending ? proto::RecordEdits::kPending : 0);
  }
  proto::ClearPendingPreKey(state);
  return out;
}

void LogFailedAttempt(const char* which, const Error& error) {
  session_log::Line(log::Level::kWarning, "decryption with ", which,
                    " session state failed: ", error.message);
}

}  // namespace

Result<EncryptedMessage> EncryptFor(store::ProtocolStores& stores,
                                    const PeerAddress& address,
                                    ByteView plaintext,
                                    const StepContext& context) {
  // The current state is edited in place in the lent record; StoreSession is called only when
  // every check below has passed.
  store::SessionStore::Lent record = stores.sessions.LendSession(address);
  if (!record || !record->current_session) {
    return errors::SessionNotFound(address.ToString());
  }
  SessionStructure& state = *record->current_session;

  Result<ChainKeyValue> chain_key = proto::SenderChainKey(state);
  if (!chain_key.ok()) return chain_key.error();
  // The chain step is computed now but written only once the message is built, so the counter sent
  // is the index before the step.
  const ChainStep step = StepChain(*chain_key);

  pq::Result<pq::RecordSendResult> pq_step =
      pq::SendInRecord(state.pq_ratchet_state, context.rng);
  if (!pq_step.ok()) {
    return errors::InvalidState(
        "message_encrypt",
        "post-quantum ratchet send error: " + pq_step.error().message);
  }
  state.pq_ratchet_state = std::move(pq_step->state);
  const MessageKeys keys = DeriveMessageKeys(step.seed, pq_step->key);

  Result<PublicKey> ratchet_key = proto::SenderRatchetKey(state);
  if (!ratchet_key.ok()) return ratchet_key.error();
  const uint32_t session_version = proto::SessionVersion(state);
  // The version travels as one byte in both message formats.
  if (session_version > 0xFF) {
    return errors::InvalidSession("version does not fit in u8");
  }
  const uint8_t version = static_cast<uint8_t>(session_version);

  Result<PublicKey> own = proto::LocalIdentityKey(state);
  if (!own.ok()) return own.error();
  Result<std::optional<PublicKey>> peer = proto::RemoteIdentityKey(state);
  if (!peer.ok()) return peer.error();
  if (!peer->has_value()) {
    return errors::InvalidState(
        "message_encrypt", "no remote identity key for " + address.ToString());
  }
  const PublicKey& peer_identity = **peer;

  const Bytes ciphertext =
      crypto::Aes256CbcEncrypt(keys.cipher_key, keys.iv, plaintext);

  // A stale unanswered session is gone, whatever its pending data holds.
  if (state.pending_pre_key &&
      IsStale(*state.pending_pre_key, context.now_seconds)) {
    // The check runs after encryption; the ciphertext is dropped and the caller is told there is
    // no session, so a new one must be set up.
    session_log::Line(log::Level::kWarning, "stale unacknowledged session for ",
                      address, " (created at ",
                      state.pending_pre_key->timestamp, ")");
    return errors::SessionNotFound(address.ToString());
  }
  Result<std::optional<PublicKey>> base_key =
      proto::PendingPreKeyBaseKey(state);
  if (!base_key.ok()) return base_key.error();
  const proto::SignalMessageFields fields{
      version,    *ratchet_key,    chain_key->index, state.previous_counter,
      ciphertext, pq_step->message};
  EncryptedMessage out{SignalMessageKind::Whisper, version, {}};
  // A pending base key means the peer has not answered yet; the ordinary message is wrapped in a
  // pre-key message carrying the pre-key ids, the Kyber ciphertext and the base key, so the
  // receiver can set up the same state.
  if (base_key->has_value()) {
    const proto::PendingPreKey& pending = *state.pending_pre_key;
    session_log::Line(log::Level::kDebug,
                      "Building PreKeyWhisperMessage for: ", address,
                      " with preKeyId: ",
                      pending.pre_key_id ? std::to_string(*pending.pre_key_id)
                                         : std::string("<none>"),
                      " (session created at ", pending.timestamp, ")");
    Result<Bytes> inner =
        proto::BuildSignalMessage(fields, keys.mac_key, *own, peer_identity);
    if (!inner.ok()) return inner.error();
    const proto::PendingKyberPreKey* kyber =
        state.pending_kyber_pre_key ? &*state.pending_kyber_pre_key : nullptr;
    out.kind = SignalMessageKind::PreKey;
    out.bytes = proto::BuildPreKeySignalMessage(
        {version, state.local_registration_id, pending.pre_key_id,
         static_cast<uint32_t>(pending.signed_pre_key_id),
         kyber ? std::optional<uint32_t>(kyber->pre_key_id) : std::nullopt,
         kyber ? ByteView(kyber->ciphertext) : ByteView(), **base_key, *own,
         *inner});
  } else {
    Result<Bytes> message =
        proto::BuildSignalMessage(fields, keys.mac_key, *own, peer_identity);
    if (!message.ok()) return message.error();
    out.bytes = std::move(*message);
  }

  // A chain at index 7 sends counter 7 and moves on to 8.
  proto::SetSenderChainKey(state, step.next);

  // Trust is checked after the message is built but before anything is saved, so an untrusted peer
  // leaves the stores unchanged.
  if (!stores.identity.IsTrustedIdentity(address, peer_identity,
                                         store::Direction::kSending)) {
    session_log::Line(log::Level::kWarning, "Identity key ",
                      HexOf{peer_identity.Encode()},
                      " is not trusted for remote address ", address);
    return errors::UntrustedIdentity(address.ToString());
  }
  stores.identity.SaveIdentity(address, peer_identity);
  // Only the sending chain's key and the post-quantum state moved.
  stores.sessions.StoreSession(
      address, std::move(record),
      proto::RecordEdits{proto::RecordEdits::kSenderChain});
  return out;
}

Result<SecretBytes> DecryptWithRecord(
    proto::RecordStructure& record,
    const PeerAddress& address,
    const proto::SignalMessage& message,
    MessageType type,
    const StepContext& context,
    CurrentState current,
    std::optional<proto::RecordEdits>* edits) {
  const std::string_view type_name = proto::MessageTypeName(type);
  if (record.current_session) {
    // The current state is tried on a copy only when another state may be
    // tried after it: the caller throws the record away on failure.
    const bool last_to_try =
        type == MessageType::kPreKey || record.previous_sessions.empty();
    std::optional<SessionStructure> copy;
    if (!last_to_try) copy.emplace(*record.current_session);
    // trial is either the record's current state itself or a copy of it that replaces it only on
    // success.
    SessionStructure& trial = last_to_try ? *record.current_session : *copy;
    uint32_t changed = 0;
    Result<SecretBytes> plain =
        DecryptWithState(trial, message, type, context, current, &changed);
    if (plain.ok()) {
      session_log::Line(log::Level::kInfo, "decrypted ", type_name,
                        " message from ", address,
                        " with current session state (base key ",
                        HexOf{trial.alice_base_key}, ")");
      // Only a successful copy is moved back; a failed copy is dropped, leaving the current state
      // as it was for the archived states' turn.
      if (copy) record.current_session = std::move(*copy);
      if (edits != nullptr) *edits = proto::RecordEdits{changed};
      return plain;
    }
    // A duplicate ends the search at once, without trying any archived state.
    if (plain.error().code == proto::ErrorCode::kDuplicatedMessage) {
      return plain.take_error();
    }
    LogFailedAttempt("current", plain.error());
    // A pre-key message names its session by base key, so only the state
    // found or made for it can be the right one.
    if (type == MessageType::kPreKey) {
      return errors::InvalidMessage(type, "decryption failed");
    }
  }

  for (size_t i = 0; i < record.previous_sessions.size(); i++) {
    // Archived states are decoded one at a time in order; a state that cannot be decoded ends the
    // whole call with its error.
    Result<SessionStructure> archived = proto::ArchivedState(record, i);
    if (!archived.ok()) return archived.error();
    Result<SecretBytes> plain = DecryptWithState(
        *archived, message, type, context, CurrentState::kStored);
    if (plain.ok()) {
      session_log::Line(log::Level::kInfo, "decrypted ", type_name,
                        " message from ", address,
                        " with PREVIOUS session state (base key ",
                        HexOf{archived->alice_base_key}, ")");
      // The winning archived state becomes current; edits stay unset on this path, so the caller
      // writes the whole record.
      proto::PromoteArchivedState(record, i, std::move(*archived));
      return plain;
    }
    if (plain.error().code == proto::ErrorCode::kDuplicatedMessage) {
      return plain.take_error();
    }
    LogFailedAttempt("previous", plain.error());
  }

  if (record.current_session) {
    session_log::Line(
        log::Level::kError, "No valid session for recipient: ", address,
        ", current session base key ",
        HexOf{record.current_session->alice_base_key},
        ", number of previous states: ", record.previous_sessions.size());
  } else {
    session_log::Line(log::Level::kError,
                      "No valid session for recipient: ", address,
                      ", (no current session state), number of previous "
                      "states: ",
                      record.previous_sessions.size());
  }
  return errors::InvalidMessage(type, "decryption failed");
}

Result<SecretBytes> DecryptOrdinary(store::ProtocolStores& stores,
                                    const PeerAddress& address,
                                    ByteView bytes,
                                    const StepContext& context) {
  Result<proto::SignalMessage> message = proto::ReadSignalMessage(bytes);
  if (!message.ok()) return message.error();
  store::SessionStore::Lent record = stores.sessions.LendSession(address);
  // A missing record means no session; a record with no states falls through DecryptWithRecord to
  // its final decryption failure.
  if (!record) {
    return errors::SessionNotFound(address.ToString());
  }
  std::optional<proto::RecordEdits> edits;
  Result<SecretBytes> plain =
      DecryptWithRecord(*record, address, *message, MessageType::kWhisper,
                        context, CurrentState::kStored, &edits);
  if (!plain.ok()) return plain;

  // Whichever state decrypted is now the current one, and it has a peer
  // identity (decryption needs one).
  Result<std::optional<PublicKey>> peer =
      proto::RemoteIdentityKey(*record->current_session);
  if (!peer.ok()) return peer.error();
  if (!peer->has_value()) {
    return errors::InvalidSession("cannot decrypt without remote identity key");
  }
  // Trust is checked only after decryption, against the remote identity of whichever state
  // decrypted.
  if (!stores.identity.IsTrustedIdentity(address, **peer,
                                         store::Direction::kReceiving)) {
    session_log::Line(log::Level::kWarning, "Identity key ",
                      HexOf{(*peer)->Encode()},
                      " is not trusted for remote address ", address);
    return errors::UntrustedIdentity(address.ToString());
  }
  stores.identity.SaveIdentity(address, **peer);
  // edits is set only when the current state decrypted, so a promoted archived state writes the
  // full record.
  if (edits) {
    stores.sessions.StoreSession(address, std::move(record), *edits);
  } else {
    stores.sessions.StoreSession(address, std::move(record));
  }
  return plain;
}

}  // namespace velmo::api
