// The stored records: what the Dart side keeps for us between calls, as
// protocol-buffer messages. Field names and numbers are those of the stored
// format; the comments give the wire number.
//
// Presence: a plain number or KeyBytes/Bytes field is "omitted when zero or
// empty" (absent reads as zero or empty); std::optional marks a field that is
// written whenever it is set, even as zero. Secrets (private keys, root,
// chain and message keys, the post-quantum ratchet state, archived states)
// live in wiping containers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <optional>
#include <vector>

#include "protocol/error.h"
#include "protocol/key_bytes.h"
#include "protocol/shared_bytes.h"

namespace velmo::proto {

// Limits the session state keeps.
inline constexpr size_t kMaxArchivedStates = 40;
inline constexpr size_t kMaxReceiverChains = 5;
inline constexpr size_t kMaxMessageKeys = 2000;

struct ChainKey {
  uint32_t index = 0;  // 1: the message number this key produces next
  KeyBytes key;        // 2: 32 bytes, secret
};

struct MessageKey {
  // User-provided, so that a chain's thousands of entries are not zeroed
  // before being filled in.
  MessageKey() {}

  uint32_t index = 0;      // 1
  SecretBytes cipher_key;  // 2: explicit-key entries only (32 bytes)
  SecretBytes mac_key;     // 3: explicit-key entries only (32 bytes)
  SecretBytes iv;          // 4: explicit-key entries only (16 bytes)
  KeyBytes seed;           // 5: the message-key seed; non-empty = seed entry
};

struct Chain {
  // User-provided, as in the structures below: value-initializing one (a
  // list resized, an optional emplaced) would otherwise zero all of it
  // before its members set themselves.
  Chain() {}

  KeyBytes sender_ratchet_key;          // 1: 33-byte public key
  KeyBytes sender_ratchet_key_private;  // 2: 32 bytes, sending chain only
  std::optional<ChainKey> chain_key;    // 3
  // 4: kept keys of skipped messages, newest first; receiving chains only.
  std::vector<MessageKey> message_keys;
};

// ReceivingChains holds a session's receiving chains (field 7, oldest
// first). Read from stored bytes, each chain stays encoded until a step asks
// for it: an encryption asks for none, a decryption for the one its message
// names. Decoding every kept message key of five chains (up to 2000 each) on
// every message was most of what a call on a long-lived session cost. An
// encoded entry was checked as the decoder checks it when it was kept; it
// views bytes that outlive this object or are held by `owner`, as a record's
// archived states do. Access by index decodes that entry alone; everything
// that hands out the whole list decodes every entry first, so users see an
// ordinary vector of chains.
class ReceivingChains {
 public:
  using value_type = Chain;
  using iterator = std::vector<Chain>::iterator;
  using const_iterator = std::vector<Chain>::const_iterator;

  ReceivingChains() = default;
  ReceivingChains(const ReceivingChains&) = default;
  ReceivingChains& operator=(const ReceivingChains&) = default;
  // A moved-from list is empty, as a moved-from vector is.
  ReceivingChains(ReceivingChains&& other) noexcept { Take(other); }
  ReceivingChains& operator=(ReceivingChains&& other) noexcept {
    if (this != &other) Take(other);
    return *this;
  }

  size_t size() const { return chains_.empty() ? kept_ : chains_.size(); }
  bool empty() const { return size() == 0; }
  Chain& operator[](size_t i) { return Get(i); }
  const Chain& operator[](size_t i) const { return Get(i); }
  Chain& at(size_t i) { return Get(Checked(i)); }
  const Chain& at(size_t i) const { return Get(Checked(i)); }
  Chain& back() { return Get(size() - 1); }
  const Chain& back() const { return Get(size() - 1); }

  // Every entry decoded.
  std::vector<Chain>& all() {
    DecodeAll();
    return chains_;
  }
  const std::vector<Chain>& all() const {
    DecodeAll();
    return chains_;
  }
  iterator begin() { return all().begin(); }
  iterator end() { return all().end(); }
  const_iterator begin() const { return all().begin(); }
  const_iterator end() const { return all().end(); }

  Chain& emplace_back() {
    Spread();
    return chains_.emplace_back();
  }
  void push_back(Chain chain) {
    Spread();
    chains_.push_back(std::move(chain));
  }
  void pop_back();
  iterator erase(const_iterator at);
  // Removes entry `i` without decoding any other.
  void RemoveAt(size_t i);
  void clear();

  // The sender ratchet key of entry `i`, read without decoding the entry.
  ByteView SenderRatchetKey(size_t i) const;

  // For the record decoders: an entry checked but kept encoded, at nesting
  // depth `depth`, after every entry so far; `copyable` when its bytes,
  // key and length included, are exactly what the writer gives its decoded
  // value.
  void KeepEncoded(ByteView entry, int depth, bool copyable = false);
  bool has_encoded() const { return pending_ != 0; }
  // Who holds the bytes of the encoded entries (null: bytes that outlive
  // every copy).
  void ShareOwner(const std::shared_ptr<const SecretBytes>& owner) {
    owner_ = owner;
  }
  // The encoded entries viewed `from` now view the same bytes in `*owner`.
  void MoveViews(ByteView from, std::shared_ptr<const SecretBytes> owner);
  // For the writer: entry `i`'s value as stored while it is still encoded
  // and copyable, else null.
  const ByteView* CopyableEntry(size_t i) const;

 private:
  struct Kept {
    ByteView bytes;
    int depth = 0;
    bool pending = false;
    bool copyable = false;
  };
  // Entries kept without allocating: a session keeps five chains, and a
  // step adds one before trimming.
  static constexpr size_t kInline = kMaxReceiverChains + 1;

  Kept& KeptAt(size_t i) const {
    return i < kInline ? inline_[i] : more_[i - kInline];
  }
  size_t Checked(size_t i) const;
  // Makes chains_ one element per entry (placeholders for encoded ones).
  void Spread() const {
    if (chains_.empty() && kept_ != 0) chains_.resize(kept_);
  }
  Chain& Get(size_t i) const {
    Spread();
    if (i < kept_ && KeptAt(i).pending) DecodeAt(i);
    return chains_[i];
  }
  void DecodeAt(size_t i) const;
  void DecodeAll() const;
  void Take(ReceivingChains& other) noexcept {
    chains_ = std::move(other.chains_);
    other.chains_.clear();
    inline_ = other.inline_;
    more_ = std::move(other.more_);
    other.more_.clear();
    kept_ = std::exchange(other.kept_, 0);
    pending_ = std::exchange(other.pending_, 0);
    owner_ = std::move(other.owner_);
  }

  // Either empty while every entry is encoded, or one element per entry.
  mutable std::vector<Chain> chains_;
  // Entries 0 .. kept_ - 1 as they were read, encoded or not any more.
  mutable std::array<Kept, kInline> inline_{};
  mutable std::vector<Kept> more_;
  size_t kept_ = 0;
  mutable size_t pending_ = 0;  // of those, still encoded
  mutable std::shared_ptr<const SecretBytes> owner_;
};

struct PendingPreKey {
  std::optional<uint32_t> pre_key_id;  // 1: written even when 0
  KeyBytes base_key;                   // 2: 33-byte public key
  int32_t signed_pre_key_id = 0;       // 3: int32, sign-extended on the wire
  uint64_t timestamp = 0;              // 4: seconds since the epoch
};

struct PendingKyberPreKey {
  uint32_t pre_key_id = 0;  // 1
  Bytes ciphertext;         // 2: 1569 bytes
};

struct SessionStructure {
  SessionStructure() {}

  uint32_t session_version = 0;                  // 1: 0 reads as 2
  KeyBytes local_identity_public;                // 2
  KeyBytes remote_identity_public;               // 3
  KeyBytes root_key;                             // 4: 32 bytes, secret
  uint32_t previous_counter = 0;                 // 5
  std::optional<Chain> sender_chain;             // 6
  ReceivingChains receiver_chains;               // 7: oldest first
  std::optional<PendingPreKey> pending_pre_key;  // 9
  uint32_t remote_registration_id = 0;           // 10
  uint32_t local_registration_id = 0;            // 11
  KeyBytes alice_base_key;                       // 13
  std::optional<PendingKyberPreKey> pending_kyber_pre_key;  // 14
  // 15: the post-quantum ratchet's own serialized state, kept as bytes here
  // and decoded only by the ratchet. Each step replaces it whole, so it is
  // shared rather than copied: a record read from a buffer the caller hands
  // over views it in place, and copies of the state share it.
  SharedBytes pq_ratchet_state;
};

struct RecordStructure {
  RecordStructure() {}

  std::optional<SessionStructure> current_session;  // 1
  // 2: archived states, each a serialized SessionStructure, most recent
  // first. They stay bytes until a decryption tries one, and copies of the
  // record share them.
  std::vector<SharedBytes> previous_sessions;
};

struct PreKeyRecordStructure {
  uint32_t id = 0;       // 1
  KeyBytes public_key;   // 2: 33 bytes
  KeyBytes private_key;  // 3: 32 bytes
};

// Signed pre-key records and Kyber pre-key records share this message; they
// differ in the keys they hold (33/32 bytes against 1569/3169 bytes).
struct SignedPreKeyRecordStructure {
  uint32_t id = 0;         // 1
  KeyBytes public_key;     // 2
  KeyBytes private_key;    // 3
  Bytes signature;         // 4: 64 bytes
  uint64_t timestamp = 0;  // 5: fixed64, milliseconds since the epoch
};

struct IdentityKeyPairStructure {
  KeyBytes public_key;   // 1: 33 bytes
  KeyBytes private_key;  // 2: 32 bytes
};

struct RecordLayout;

// Decoders of the wire format: false when the bytes are not a well-formed
// message of that kind. `out` is filled only on success. These are the
// building blocks; the Read* functions below add the texts.
[[nodiscard]] bool Decode(ByteView in, RecordStructure* out);
// The same for a buffer the caller hands over: the archived states view it
// instead of being copied out of it.
[[nodiscard]] bool Decode(std::shared_ptr<const SecretBytes> in,
                          RecordStructure* out);
// The same for bytes `in` that lie inside `*owner` or, with a null owner,
// that outlive the record and every copy of it (a call's argument buffer):
// the archived states and the post-quantum state view `in`, sharing
// `owner`, and nothing is copied.
[[nodiscard]] bool Decode(ByteView in,
                          const std::shared_ptr<const SecretBytes>& owner,
                          RecordStructure* out);
// The same, noting in `*layout` the form of `in` (see RecordLayout below),
// decoded straight into `*out`, which must be empty and is left empty when
// `in` does not decode.
[[nodiscard]] bool Decode(ByteView in,
                          const std::shared_ptr<const SecretBytes>& owner,
                          RecordStructure* out,
                          RecordLayout* layout);
[[nodiscard]] bool Decode(ByteView in, SessionStructure* out);
[[nodiscard]] bool Decode(ByteView in, PreKeyRecordStructure* out);
[[nodiscard]] bool Decode(ByteView in, SignedPreKeyRecordStructure* out);
[[nodiscard]] bool Decode(ByteView in, IdentityKeyPairStructure* out);

// Writers: ascending field order, unknown fields of the input not kept.
SecretBytes Encode(const RecordStructure& record);
SecretBytes Encode(const SessionStructure& state);
SecretBytes Encode(const PreKeyRecordStructure& record);
SecretBytes Encode(const SignedPreKeyRecordStructure& record);
SecretBytes Encode(const IdentityKeyPairStructure& record);

// Validating walks: the decoders' own walk of each record (record_walk.h)
// with every field checked and dropped, so true exactly for the inputs the
// matching Decode accepts; nothing is decoded or allocated. A session
// record's archived states and post-quantum state stay unread, as in
// Decode.
[[nodiscard]] bool IsWellFormedSessionRecord(ByteView in);
[[nodiscard]] bool IsWellFormedPreKeyRecord(ByteView in);
[[nodiscard]] bool IsWellFormedSignedPreKeyRecord(ByteView in);
// The same with the failure their readers below report.
Status CheckSessionRecord(ByteView in);
Status CheckPreKeyRecord(ByteView in);
Status CheckSignedPreKeyRecord(ByteView in);

// EncodeInto writes the bytes Encode would give into room the caller
// provides: `room_for(n)` is asked once, for exactly n bytes, and the record
// is written there (for writing straight into a reply).
using RoomFor = std::function<std::span<uint8_t>(size_t)>;
void EncodeInto(const RecordStructure& record, const RoomFor& room_for);
void EncodeInto(const PreKeyRecordStructure& record, const RoomFor& room_for);
void EncodeInto(const SignedPreKeyRecordStructure& record,
                const RoomFor& room_for);

// RecordEdits says which parts of a session record's current state a step
// changed after decoding the record from the caller's bytes: its embedded
// messages are copied from those bytes unless named here. The small fields
// and the post-quantum state are written from the record every time, and
// the archived states are copied only where they still view those bytes.
struct RecordEdits {
  static constexpr uint32_t kSenderChain = 1u << 6;
  static constexpr uint32_t kReceiverChains = 1u << 7;
  static constexpr uint32_t kPending = (1u << 9) | (1u << 14);
  uint32_t changed = 0;
};

// RecordLayout is what decoding a session record from the caller's bytes
// learnt of their form, in the same walk: where the current state's fields
// and the archived states lie in those bytes, and which of them stand in
// exactly the form the writer gives. It views the bytes, which must outlive
// it.
struct RecordLayout {
  static constexpr uint32_t kMaxField = 15;
  ByteView state_at[kMaxField + 1];  // the current state's fields
  ByteView archived;                 // field 2, every entry
  // Bit n: field n of the current state is not in the writer's form.
  uint32_t state_off_form = 0;
  // The record has a current state, both it and the record stand in order
  // with nothing unknown, and the record's own keys and lengths are in the
  // writer's form: then any part of the state in that form can be copied.
  bool copyable = false;
};

// EncodeEditedInto writes the bytes EncodeInto would give for `record`,
// which was decoded (with `layout`) and then changed only as `edits` says,
// copying what did not change from the bytes it was decoded from. A record
// whose bytes were not in exactly the form the writer gives (fields out of
// order, unknown or repeated fields, longer varints than needed, zeros
// written out) where they would be copied is written afresh, as is a record
// without a current state.
void EncodeEditedInto(const RecordStructure& record,
                      const RecordLayout& layout,
                      RecordEdits edits,
                      const RoomFor& room_for);

// Readers with the failure texts the callers report.
// "invalid session: failed to decode session record protobuf"; archived
// entries are not decoded.
Result<RecordStructure> ReadSessionRecord(ByteView in);
Result<RecordStructure> ReadSessionRecord(
    std::shared_ptr<const SecretBytes> in);
Result<RecordStructure> ReadSessionRecord(
    ByteView in,
    const std::shared_ptr<const SecretBytes>& owner);
// The same, noting in `*layout` the form of `in` for EncodeEditedInto.
Result<RecordStructure> ReadSessionRecord(
    ByteView in,
    const std::shared_ptr<const SecretBytes>& owner,
    RecordLayout* layout);
// An archived entry, decoded when a decryption tries it:
// "invalid session: failed to decode previous session protobuf".
Result<SessionStructure> ReadArchivedSession(ByteView in);
// "protobuf encoding was invalid"; keys are read later, when used.
Result<PreKeyRecordStructure> ReadPreKeyRecord(ByteView in);
Result<SignedPreKeyRecordStructure> ReadSignedPreKeyRecord(ByteView in);

}  // namespace velmo::proto
