// The five per-call protocol stores. The engine keeps no protocol state
// between calls: an operation that needs keys or sessions builds these stores
// from the snapshot the Dart side hands in, lets the session code read and
// write them, and exports what was written as the call's changes.
//
// The stores view the snapshot's entries where the caller's buffer holds
// them: building checks every record without decoding it (but for the
// session record the call's step works on, which it decodes in the same
// walk), a record is decoded when a step first asks for it, and only
// records written in the call are encoded again, at export.
// Maps and change sets are ordered (addresses by name byte-wise, then device
// id; ids ascending), which is the export order. Each store keeps the
// invariant that every element of a saved or stored set is a key of its map,
// so export cannot fail.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include "protocol/address.h"
#include "protocol/error.h"
#include "protocol/keys.h"
#include "protocol/records.h"

namespace velmo::store {

using crypto::ByteView;
using crypto::SecretBytes;
using proto::PeerAddress;
using proto::Result;
using proto::Status;

enum class Direction { kSending, kReceiving };

// The entries of one snapshot list where they stand in the caller's buffer,
// in the bridge encoding: `count` entries of (address, byte string) or
// (id, byte string), already checked by the bridge's reader. The stores
// find an entry by walking them (a later entry for the same address or id
// wins) and decode it the first time a step asks for it.
struct AddressedEntries {
  ByteView bytes;
  size_t count = 0;
};
struct IdEntries {
  ByteView bytes;
  size_t count = 0;
};

// Own identity and the identity keys remembered for peers.
class IdentityStore {
 public:
  // Build: check every key of the snapshot's list (33-byte encoding;
  // longer strings are cut to 33), in order; the first failure as the key
  // reader gives it. Keys are read again when a step asks for them.
  Status Load(AddressedEntries entries);
  // Remember `key` for `address` as if it stood in the snapshot after every
  // entry so far.
  Status Load(const PeerAddress& address, ByteView key);
  // Build: the own identity key pair record and registration id.
  Status LoadLocal(ByteView key_pair_record, uint32_t registration_id);

  const proto::IdentityKeyPair& GetIdentityKeyPair() const;
  uint32_t GetLocalRegistrationId() const { return registration_id_; }

  // SaveIdentity remembers `key` for `address`. True when it replaced a
  // different key (the address then also joins the replaced set).
  bool SaveIdentity(const PeerAddress& address, const proto::PublicKey& key);
  // IsTrustedIdentity: an address without a remembered key trusts any key;
  // otherwise only the remembered one. The direction does not matter.
  bool IsTrustedIdentity(const PeerAddress& address,
                         const proto::PublicKey& key,
                         Direction direction) const;
  std::optional<proto::PublicKey> GetIdentity(const PeerAddress& address) const;

  const std::set<PeerAddress>& saved() const { return saved_; }
  const std::set<PeerAddress>& replaced() const { return replaced_; }

 private:
  // The key remembered for `address`: the one of this call's map, else the
  // snapshot's (read now and kept in the map).
  const std::optional<proto::PublicKey>& Find(const PeerAddress& address) const;

  std::optional<proto::IdentityKeyPair> own_;
  uint32_t registration_id_ = 0;
  AddressedEntries entries_;
  // Addresses looked up or saved in this call; nullopt: no key.
  mutable std::map<PeerAddress, std::optional<proto::PublicKey>> keys_;
  std::set<PeerAddress> saved_;
  std::set<PeerAddress> replaced_;
};

class SessionStore {
 public:
  // Build: check every record of the snapshot's list, in order, without
  // decoding it: "invalid session: failed to decode session record
  // protobuf". A record decoded later views its archived states and
  // post-quantum state where they stand: in `*owner`, which holds the
  // entries, or (null owner) in bytes that outlive the stores and every
  // record they hand out.
  //
  // The record of `step_address`, when given (the one session the call's
  // step works on), is decoded in that same walk instead of being checked
  // and decoded again when the step asks for it; the first LoadSession of
  // that address hands it out. Decoding accepts exactly what the check
  // accepts, so the build's result and error stay the same.
  Status Load(AddressedEntries entries,
              std::shared_ptr<const SecretBytes> owner = nullptr,
              const PeerAddress* step_address = nullptr);
  // Put the record in `record` (decoded now) after every entry so far; the
  // second form takes the bytes over, so its archived states stay in them.
  Status Load(const PeerAddress& address, ByteView record);
  Status Load(const PeerAddress& address, SecretBytes record);

  // LoadSession returns an independent copy of the stored record (archived
  // states, which never change, are shared), or nullopt. A record of the
  // snapshot is decoded when it is asked for.
  std::optional<proto::RecordStructure> LoadSession(
      const PeerAddress& address) const;
  void StoreSession(const PeerAddress& address, proto::RecordStructure record);
  // The same for a record that a step loaded from the snapshot in this call
  // and changed only as `edits` says: its bytes are then written by copying
  // what did not change from the snapshot's (proto::EncodeEditedInto).
  void StoreSession(const PeerAddress& address,
                    proto::RecordStructure&& record,
                    proto::RecordEdits edits);

 private:
  struct Slot;

 public:
  // A session record lent to a step, which changes it and stores it back
  // or fails. The step's record decoded while the stores were built is
  // lent where the store keeps it, which saves moving it out and back;
  // any other record is LoadSession's copy. Either way the step sees what
  // LoadSession would give: dropping a Lent that was not stored back
  // forgets every change made to it, and the store decodes the snapshot's
  // record afresh when it is asked for again.
  class Lent {
   public:
    Lent(Lent&& other) noexcept
        : slot_(std::exchange(other.slot_, nullptr)),
          copy_(std::move(other.copy_)) {}
    Lent(const Lent&) = delete;
    Lent& operator=(const Lent&) = delete;
    Lent& operator=(Lent&&) = delete;
    ~Lent();

    explicit operator bool() const {
      return slot_ != nullptr || copy_.has_value();
    }
    proto::RecordStructure& operator*() {
      return slot_ != nullptr ? *slot_->record : *copy_;
    }
    proto::RecordStructure* operator->() { return &**this; }

   private:
    friend class SessionStore;
    Lent() = default;

    Slot* slot_ = nullptr;  // lent where the store keeps it
    std::optional<proto::RecordStructure> copy_;
  };
  Lent LendSession(const PeerAddress& address);
  // StoreSession for a lent record: as the two forms above.
  void StoreSession(const PeerAddress& address, Lent&& record);
  void StoreSession(const PeerAddress& address,
                    Lent&& record,
                    proto::RecordEdits edits);

  const std::set<PeerAddress>& stored() const { return stored_; }
  const proto::RecordStructure& at(const PeerAddress& address) const;
  // Writes the stored record of `address` into room that `room_for(n)`
  // gives: copying from the snapshot where it was only edited.
  void WriteStored(const PeerAddress& address,
                   const proto::RoomFor& room_for) const;

 private:
  AddressedEntries entries_;
  std::shared_ptr<const SecretBytes> owner_;

  // What this call knows of one address, in one place, so that a step's
  // load and store of its record move it in and out of the same slot.
  struct Slot {
    // kOwn: `record` is the store's own, stored in this call or put in by
    // Load(address, ...). kEarly: the step's record, decoded while the
    // stores were built and not yet handed out; kLent: that record, lent
    // to the step. kNone: the snapshot's record, if any, is the one
    // (decoded afresh for each load; so also while the record is lent).
    enum class Holds : uint8_t { kNone, kEarly, kLent, kOwn };
    Holds holds = Holds::kNone;
    // A record of the snapshot was handed out: the form of its bytes, noted
    // as it was decoded, and, once it is stored having only been edited,
    // what changed.
    bool loaded = false;
    std::optional<proto::RecordEdits> edits;
    proto::RecordLayout layout;
    std::optional<proto::RecordStructure> record;
  };
  mutable std::map<PeerAddress, Slot> slots_;
  std::set<PeerAddress> stored_;
  // Put stores `record` under `address` and lists the address as stored;
  // the slot it went to.
  Slot& Put(const PeerAddress& address, proto::RecordStructure&& record);
  // The slot of `address`, which must not be lent out.
  Slot& Unlent(const PeerAddress& address);
  Slot& StoreLent(const PeerAddress& address, Lent& record);
};

// PreKeyMap is what the three pre-key stores share: records by id (the
// entry's id, whatever id the record itself names) and the set of ids saved
// in this call.
template <class Record>
class PreKeyMap {
 public:
  // Build: check every record of the snapshot's list, in order, without
  // decoding it: "protobuf encoding was invalid".
  Status Load(IdEntries entries);
  // Put `record` (decoded now) under `id`, after every entry so far.
  Status Load(uint32_t id, ByteView record);

  const std::set<uint32_t>& saved() const { return saved_; }
  const Record& at(uint32_t id) const { return records_.at(id).value(); }

 protected:
  // Get returns a copy of the record, or `missing` when there is none.
  Result<Record> Get(uint32_t id, proto::Error (*missing)()) const {
    const std::optional<Record>& found = Find(id);
    if (!found) return missing();
    return *found;
  }
  void Save(uint32_t id, Record record) {
    records_.insert_or_assign(id, std::move(record));
    saved_.insert(id);
  }
  // The record under `id`: this call's, else the snapshot's (decoded now
  // and kept).
  const std::optional<Record>& Find(uint32_t id) const;

  IdEntries entries_;
  // Ids looked up, saved or removed in this call; nullopt: no record.
  mutable std::map<uint32_t, std::optional<Record>> records_;
  std::set<uint32_t> saved_;
};

class PreKeyStore : public PreKeyMap<proto::PreKeyRecordStructure> {
 public:
  // "invalid prekey identifier" when the store does not hold `id`.
  Result<proto::PreKeyRecordStructure> GetPreKey(uint32_t id) const;
  void SavePreKey(uint32_t id, proto::PreKeyRecordStructure record);
  // The id is listed as removed whether or not the store held it.
  void RemovePreKey(uint32_t id);

  const std::set<uint32_t>& removed() const { return removed_; }

 private:
  std::set<uint32_t> removed_;
};

class SignedPreKeyStore : public PreKeyMap<proto::SignedPreKeyRecordStructure> {
 public:
  // "invalid signed prekey identifier".
  Result<proto::SignedPreKeyRecordStructure> GetSignedPreKey(uint32_t id) const;
  void SaveSignedPreKey(uint32_t id, proto::SignedPreKeyRecordStructure record);
};

class KyberPreKeyStore : public PreKeyMap<proto::SignedPreKeyRecordStructure> {
 public:
  // "invalid Kyber prekey identifier".
  Result<proto::SignedPreKeyRecordStructure> GetKyberPreKey(uint32_t id) const;
  void SaveKyberPreKey(uint32_t id, proto::SignedPreKeyRecordStructure record);
  // The record stays; the id is listed as used (once).
  void MarkKyberPreKeyUsed(uint32_t id);

  const std::set<uint32_t>& used() const { return used_; }

 private:
  std::set<uint32_t> used_;
};

struct ProtocolStores {
  // Bytes the stores' entries view, when the stores own them (a snapshot
  // handed in as a value rather than as the caller's buffer).
  std::shared_ptr<const SecretBytes> backing;

  IdentityStore identity;
  SessionStore sessions;
  PreKeyStore pre_keys;
  SignedPreKeyStore signed_pre_keys;
  KyberPreKeyStore kyber_pre_keys;

  // What a call changed is written into its reply straight from these
  // stores (StoreExport, api/protocol/store_frame.h): the records of the
  // saved and stored sets, and the ids and addresses of the others. Records
  // never touched in the call are not exported.
};

}  // namespace velmo::store
