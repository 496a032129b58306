/*
 * Reads fields of a stored session state into checked key values and writes them back, and keeps
 * the record's list of archived states. Each getter decodes one stored field and turns any decode
 * failure into an invalid-session error, so callers see only session-layer errors. The setters
 * store key values in stored form, and the keeping functions apply the caps on receiving chains,
 * kept message keys and archived states at the moment they add something. Receiving chains found
 * by FindReceiverChain are changed in place through the returned pointer.
 */
#include "protocol/session_state.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "protocol/log.h"

namespace velmo::proto {
namespace {

// Reads a 32-byte chain key from an optional stored ChainKey.
Result<ChainKeyValue> ReadChainKey(const std::optional<ChainKey>& stored,
                                   const char* missing,
                                   const char* invalid) {
  // An absent chain key and one of the wrong length get different messages from the caller, so
  // each can be told apart.
  if (!stored) {
    return errors::InvalidSession(missing);
  }
  if (stored->key.size() != 32) {
    return errors::InvalidSession(invalid);
  }
  ChainKeyValue out;
  // The size was checked just above, so copying exactly 32 bytes stays inside the stored key.
  std::memcpy(out.key.data(), stored->key.data(), 32);
  out.index = stored->index;
  return out;
}

ChainKey ToStored(const ChainKeyValue& value) {
  ChainKey out;
  out.index = value.index;
  out.key.assign(value.key);
  return out;
}

template <size_t N>
bool CopyExact(const SecretBytes& from, crypto::SecretArray<N>* to) {
  // On a size mismatch nothing is copied and `*to` keeps its previous bytes.
  if (from.size() != N) return false;
  std::memcpy(to->data(), from.data(), N);
  return true;
}

}  // namespace

uint32_t SessionVersion(const SessionStructure& state) {
  // A stored 0 means the field was never written, so such states read as version 2.
  return state.session_version == 0 ? 2 : state.session_version;
}

Result<PublicKey> LocalIdentityKey(const SessionStructure& state) {
  Result<PublicKey> key = DecodePublicKey(state.local_identity_public);
  // The key layer's own message is dropped here; only the session error is returned.
  if (!key.ok()) return errors::InvalidSession("invalid local identity key");
  return key;
}

Result<std::optional<PublicKey>> RemoteIdentityKey(
    const SessionStructure& state) {
  // An empty field is a success holding nullopt, so a missing peer key is kept apart from a
  // malformed one.
  if (state.remote_identity_public.empty()) {
    return std::optional<PublicKey>();
  }
  Result<PublicKey> key = DecodePublicKey(state.remote_identity_public);
  if (!key.ok()) return errors::InvalidSession("invalid remote identity key");
  return std::optional<PublicKey>(std::move(*key));
}

Result<ChainKeyValue> SenderChainKey(const SessionStructure& state) {
  if (!state.sender_chain) {
    return errors::InvalidSession("missing sender chain");
  }
  return ReadChainKey(state.sender_chain->chain_key, "missing sender chain key",
                      "invalid sender chain key");
}

Result<PrivateKey> SenderRatchetPrivateKey(const SessionStructure& state) {
  if (!state.sender_chain) {
    return errors::InvalidSession("missing sender chain");
  }
  Result<PrivateKey> key =
      DecodePrivateKey(state.sender_chain->sender_ratchet_key_private);
  if (!key.ok()) {
    return errors::InvalidSession("invalid sender chain private ratchet key");
  }
  return key;
}

Result<PublicKey> SenderRatchetKey(const SessionStructure& state) {
  if (!state.sender_chain) {
    return errors::InvalidSession("missing sender chain");
  }
  Result<PublicKey> key =
      DecodePublicKey(state.sender_chain->sender_ratchet_key);
  if (!key.ok()) {
    return errors::InvalidSession("invalid sender chain ratchet key");
  }
  return key;
}

void SetSenderChain(SessionStructure& state,
                    const KeyPair& ratchet,
                    const ChainKeyValue& chain_key) {
  Chain chain;
  chain.sender_ratchet_key.assign(ratchet.public_key.Encode());
  chain.sender_ratchet_key_private.assign(ratchet.private_key.bytes());
  chain.chain_key = ToStored(chain_key);
  state.sender_chain = std::move(chain);
}

void SetSenderChainKey(SessionStructure& state,
                       const ChainKeyValue& chain_key) {
  // value() throws std::bad_optional_access when there is no sending chain, so callers must set
  // one with SetSenderChain first.
  state.sender_chain.value().chain_key = ToStored(chain_key);
}

Result<Chain*> FindReceiverChain(SessionStructure& state,
                                 const PublicKey& their_ratchet_key) {
  // Only the chain found is decoded: the others may keep thousands of
  // message keys this message does not concern.
  ReceivingChains& chains = state.receiver_chains;
  // The scan stops at the first stored key that does not decode, even when a later chain would
  // have matched.
  for (size_t i = 0; i < chains.size(); i++) {
    Result<PublicKey> key = DecodePublicKey(chains.SenderRatchetKey(i));
    if (!key.ok()) {
      return errors::InvalidSession("invalid receiver chain ratchet key");
    }
    if (key->Equals(their_ratchet_key)) {
      // The pointer refers into `state.receiver_chains`; it is only usable until that list
      // changes.
      return &chains[i];
    }
  }
  return static_cast<Chain*>(nullptr);
}

Result<ChainKeyValue> ReceiverChainKey(const Chain& chain) {
  return ReadChainKey(chain.chain_key, "missing receiver chain key",
                      "invalid receiver chain key");
}

void SetReceiverChainKey(Chain& chain, const ChainKeyValue& chain_key) {
  chain.chain_key = ToStored(chain_key);
}

void AddReceiverChain(SessionStructure& state,
                      const PublicKey& their_ratchet_key,
                      const ChainKeyValue& chain_key) {
  Chain& chain = state.receiver_chains.emplace_back();
  chain.sender_ratchet_key.assign(their_ratchet_key.Encode());
  chain.chain_key = ToStored(chain_key);
  // Chains are appended, so index 0 is the oldest; at most one is dropped per call, which keeps
  // the count at the cap only if it was at most the cap before.
  if (state.receiver_chains.size() > kMaxReceiverChains) {
    if (log::Enabled(log::Level::kInfo)) {
      // The log names the sending chain's ratchet key, or nothing when there is no sending chain.
      ByteView base = state.sender_chain
                          ? state.sender_chain->sender_ratchet_key.view()
                          : ByteView();
      log::Write(log::Level::kInfo,
                 "Trimming excessive receiver_chain for session with base "
                 "key " +
                     Hex(base.data(), base.size()) + ", chain count: " +
                     std::to_string(state.receiver_chains.size()));
    }
    state.receiver_chains.RemoveAt(0);
  }
}

void KeepMessageKey(Chain& chain, uint32_t index, ByteView seed) {
  // A batch of one keeps the single-key path under the same cap and ordering rules.
  std::vector<MessageKey> one(1);
  one[0].index = index;
  one[0].seed.assign(seed);
  KeepMessageKeys(chain, std::move(one));
}

void KeepMessageKeys(Chain& chain, std::vector<MessageKey> skipped) {
  // Only the newest 2000 of old and new together survive; drop the rest
  // before moving anything.
  if (skipped.size() > kMaxMessageKeys) {
    // For example, with a cap of 2000 and 2005 skipped keys, the first 5 (the oldest) are erased.
    skipped.erase(skipped.begin(),
                  skipped.end() - static_cast<ptrdiff_t>(kMaxMessageKeys));
  }
  // Kept keys are stored newest first, so cutting the end drops the oldest. For example, with 1990
  // kept and 15 skipped, keep_old is min(1990, 1985) = 1985, leaving exactly 2000 after the
  // insert.
  size_t keep_old =
      std::min(chain.message_keys.size(), kMaxMessageKeys - skipped.size());
  chain.message_keys.resize(keep_old);
  // Inserting in reverse puts the newest skipped key at the front, the same order that one-by-one
  // keeping would give.
  chain.message_keys.insert(chain.message_keys.begin(),
                            std::make_move_iterator(skipped.rbegin()),
                            std::make_move_iterator(skipped.rend()));
}

Result<std::optional<KeptMessageKey>> TakeMessageKey(Chain& chain,
                                                     uint32_t index) {
  auto it = chain.message_keys.begin();
  while (it != chain.message_keys.end() && it->index != index) ++it;
  if (it == chain.message_keys.end()) {
    return std::optional<KeptMessageKey>();
  }
  MessageKey entry = std::move(*it);
  // The entry is erased before its contents are checked, so a malformed entry is consumed rather
  // than retried.
  chain.message_keys.erase(it);
  // A non-empty seed takes precedence; the explicit key fields are then not looked at.
  if (!entry.seed.empty()) {
    return std::optional<KeptMessageKey>(std::move(entry.seed));
  }
  ExplicitMessageKeys keys;
  // Each field must be exactly the size of its array: 32, 32 and 16 bytes.
  if (!CopyExact(entry.cipher_key, &keys.cipher_key)) {
    return errors::InvalidSession("invalid message cipher key");
  }
  if (!CopyExact(entry.mac_key, &keys.mac_key)) {
    return errors::InvalidSession("invalid message MAC key");
  }
  if (!CopyExact(entry.iv, &keys.iv)) {
    return errors::InvalidSession("invalid message IV");
  }
  return std::optional<KeptMessageKey>(std::move(keys));
}

Result<std::optional<PublicKey>> PendingPreKeyBaseKey(
    const SessionStructure& state) {
  if (!state.pending_pre_key) {
    return std::optional<PublicKey>();
  }
  Result<PublicKey> key = DecodePublicKey(state.pending_pre_key->base_key);
  if (!key.ok()) {
    return errors::InvalidSession("invalid pending PreKey message base key");
  }
  return std::optional<PublicKey>(std::move(*key));
}

void ClearPendingPreKey(SessionStructure& state) {
  // Both pending parts go together, so no state keeps a post-quantum pending part without its
  // classical one.
  state.pending_pre_key.reset();
  state.pending_kyber_pre_key.reset();
}

bool IsUsableForSending(const SessionStructure& state, uint64_t now_seconds) {
  if (!state.sender_chain) {
    return false;
  }
  if (!state.pending_pre_key) {
    return true;
  }
  // Written so that a timestamp near the top of the range cannot wrap.
  uint64_t created = state.pending_pre_key->timestamp;
  // A clock earlier than the creation time counts as fresh. Computing `created + max` could wrap
  // near the top of the range; subtracting only after `now_seconds > created` cannot.
  return now_seconds <= created ||
         now_seconds - created <= kMaxUnacknowledgedSessionAgeSeconds;
}

void ArchiveCurrentState(RecordStructure& record, SessionStructure fresh) {
  if (record.current_session) {
    // Dropping from the back before inserting at the front keeps the archive at no more than
    // kMaxArchivedStates entries.
    if (record.previous_sessions.size() >= kMaxArchivedStates) {
      record.previous_sessions.pop_back();
    }
    // Pending parts are removed before encoding, so archived states never resume the unanswered
    // phase.
    ClearPendingPreKey(*record.current_session);
    record.previous_sessions.insert(
        record.previous_sessions.begin(),
        SharedBytes(Encode(*record.current_session)));
  }
  record.current_session = std::move(fresh);
}

Result<SessionStructure> ArchivedState(const RecordStructure& record,
                                       size_t i) {
  // at() throws std::out_of_range when `i` is past the end of the archive.
  return ReadArchivedSession(record.previous_sessions.at(i));
}

void PromoteArchivedState(RecordStructure& record,
                          size_t i,
                          SessionStructure updated) {
  // The entry is removed before archiving, so the current state goes to index 0 and `i` must be
  // below the archive size.
  record.previous_sessions.erase(record.previous_sessions.begin() + i);
  ArchiveCurrentState(record, std::move(updated));
}

}  // namespace velmo::proto
