#include "store/stores.h"

#include <stdexcept>
#include <string_view>
#include <type_traits>

#include "wire/encoding.h"

namespace velmo::store {

namespace errors = proto::errors;

namespace {

// The entries were read by the bridge's reader before; a walk that fails
// now means the stores were handed something else.
[[noreturn]] void BadEntries() {
  throw std::logic_error("snapshot entries changed after they were checked");
}

// ForEachEntry hands every entry of `entries` to `on(key..., data)` in
// order; `on` returns false to stop the walk.
template <class On>
void ForEachEntry(const AddressedEntries& entries, On on) {
  wire::ByteReader in(entries.bytes);
  for (size_t i = 0; i < entries.count; i++) {
    // The name's UTF-8 was checked when the bridge read the entries.
    ByteView name;
    uint32_t device_id;
    ByteView data;
    if (!in.ReadBytes(&name) || !in.ReadU32(&device_id) ||
        !in.ReadBytes(&data)) {
      BadEntries();
    }
    if (!on(std::string_view(reinterpret_cast<const char*>(name.data()),
                             name.size()),
            device_id, data)) {
      return;
    }
  }
}

template <class On>
void ForEachEntry(const IdEntries& entries, On on) {
  wire::ByteReader in(entries.bytes);
  for (size_t i = 0; i < entries.count; i++) {
    uint32_t id;
    ByteView data;
    if (!in.ReadU32(&id) || !in.ReadBytes(&data)) BadEntries();
    if (!on(id, data)) return;
  }
}

// The bytes of the last entry for `address` (a later entry replaces an
// earlier one), or nullopt.
std::optional<ByteView> FindLast(const AddressedEntries& entries,
                                 const PeerAddress& address) {
  std::optional<ByteView> found;
  ForEachEntry(entries,
               [&](std::string_view name, uint32_t device_id, ByteView data) {
                 if (device_id == address.device_id && name == address.name)
                   found = data;
                 return true;
               });
  return found;
}

std::optional<ByteView> FindLast(const IdEntries& entries, uint32_t id) {
  std::optional<ByteView> found;
  ForEachEntry(entries, [&](uint32_t entry_id, ByteView data) {
    if (entry_id == id) found = data;
    return true;
  });
  return found;
}

// Checks every entry's bytes with `check`; the first failure is the result.
template <class Entries, class Check>
Status CheckEach(const Entries& entries, Check check) {
  Status result = Status::Ok();
  auto on_data = [&](ByteView data) {
    Status checked = check(data);
    if (checked.ok()) return true;
    result = std::move(checked);
    return false;
  };
  if constexpr (std::is_same_v<Entries, AddressedEntries>) {
    ForEachEntry(entries, [&](std::string_view, uint32_t, ByteView data) {
      return on_data(data);
    });
  } else {
    ForEachEntry(entries,
                 [&](uint32_t, ByteView data) { return on_data(data); });
  }
  return result;
}

// What a record of the snapshot decodes to; it was checked when the stores
// were built, so decoding cannot fail.
template <class T>
T Decoded(Result<T> read) {
  if (!read.ok()) BadEntries();
  return std::move(*read);
}

}  // namespace

Status IdentityStore::Load(AddressedEntries entries) {
  Status checked = CheckEach(entries, [](ByteView key) -> Status {
    Result<proto::PublicKey> read = proto::DecodePublicKey(key);
    if (!read.ok()) return read.take_error();
    return Status::Ok();
  });
  if (checked.ok()) {
    entries_ = entries;
    keys_.clear();
  }
  return checked;
}

Status IdentityStore::Load(const PeerAddress& address, ByteView key) {
  Result<proto::PublicKey> read = proto::DecodePublicKey(key);
  if (!read.ok()) return read.take_error();
  keys_.insert_or_assign(address, *read);
  return Status::Ok();
}

Status IdentityStore::LoadLocal(ByteView key_pair_record,
                                uint32_t registration_id) {
  Result<proto::IdentityKeyPair> pair =
      proto::ReadIdentityKeyPair(key_pair_record);
  if (!pair.ok()) return pair.take_error();
  own_ = std::move(*pair);
  registration_id_ = registration_id;
  return Status::Ok();
}

const proto::IdentityKeyPair& IdentityStore::GetIdentityKeyPair() const {
  if (!own_) {
    // Building reads the key pair before any operation runs, so this is a
    // programming error, not something a snapshot can cause.
    throw std::logic_error("identity store used before it was built");
  }
  return *own_;
}

const std::optional<proto::PublicKey>& IdentityStore::Find(
    const PeerAddress& address) const {
  auto it = keys_.find(address);
  if (it != keys_.end()) return it->second;
  std::optional<proto::PublicKey> key;
  if (std::optional<ByteView> data = FindLast(entries_, address)) {
    key = Decoded(proto::DecodePublicKey(*data));
  }
  return keys_.emplace(address, std::move(key)).first->second;
}

bool IdentityStore::SaveIdentity(const PeerAddress& address,
                                 const proto::PublicKey& key) {
  const std::optional<proto::PublicKey>& held = Find(address);
  if (held && held->Equals(key)) {
    return false;
  }
  bool replaced = held.has_value();
  if (replaced) {
    replaced_.insert(address);
  }
  keys_.insert_or_assign(address, key);
  saved_.insert(address);
  return replaced;
}

bool IdentityStore::IsTrustedIdentity(const PeerAddress& address,
                                      const proto::PublicKey& key,
                                      Direction /*direction*/) const {
  const std::optional<proto::PublicKey>& held = Find(address);
  return !held || held->Equals(key);
}

std::optional<proto::PublicKey> IdentityStore::GetIdentity(
    const PeerAddress& address) const {
  return Find(address);
}

Status SessionStore::Load(AddressedEntries entries,
                          std::shared_ptr<const SecretBytes> owner,
                          const PeerAddress* step_address) {
  // The step's record is decoded into the slot the stores keep it in, so
  // that handing it out and storing it back move it no further.
  std::map<PeerAddress, Slot> slots;
  Slot* early = nullptr;
  Status checked = Status::Ok();
  ForEachEntry(
      entries, [&](std::string_view name, uint32_t device_id, ByteView data) {
        if (step_address == nullptr || device_id != step_address->device_id ||
            name != step_address->name) {
          checked = proto::CheckSessionRecord(data);
          return checked.ok();
        }
        // A later entry for the address replaces this one, as FindLast picks.
        if (early == nullptr) early = &slots[*step_address];
        early->holds = Slot::Holds::kEarly;
        early->record.emplace();
        if (proto::Decode(data, owner, &*early->record, &early->layout)) {
          return true;
        }
        checked = proto::CheckSessionRecord(data);
        if (checked.ok()) BadEntries();  // the decoder and the check disagree
        return false;
      });
  if (checked.ok()) {
    entries_ = entries;
    owner_ = std::move(owner);
    slots_ = std::move(slots);
  }
  return checked;
}

Status SessionStore::Load(const PeerAddress& address, ByteView record) {
  Result<proto::RecordStructure> read = proto::ReadSessionRecord(record);
  if (!read.ok()) return read.take_error();
  Slot& slot = Unlent(address);
  slot.record = std::move(*read);
  slot.holds = Slot::Holds::kOwn;
  return Status::Ok();
}

Status SessionStore::Load(const PeerAddress& address, SecretBytes record) {
  Result<proto::RecordStructure> read = proto::ReadSessionRecord(
      std::make_shared<const SecretBytes>(std::move(record)));
  if (!read.ok()) return read.take_error();
  Slot& slot = Unlent(address);
  slot.record = std::move(*read);
  slot.holds = Slot::Holds::kOwn;
  return Status::Ok();
}

std::optional<proto::RecordStructure> SessionStore::LoadSession(
    const PeerAddress& address) const {
  auto it = slots_.find(address);
  if (it != slots_.end()) {
    Slot& slot = it->second;
    if (slot.holds == Slot::Holds::kOwn) return slot.record;
    if (slot.holds == Slot::Holds::kEarly) {
      slot.holds = Slot::Holds::kNone;
      slot.loaded = true;
      return std::move(slot.record);
    }
  }
  // A record of the snapshot is decoded afresh for each load, straight into
  // the copy handed out: the decoded record is the independent copy, and
  // nothing of it is kept but the form of its bytes.
  std::optional<proto::RecordStructure> out;
  if (std::optional<ByteView> data = FindLast(entries_, address)) {
    Slot& slot = it != slots_.end() ? it->second : slots_[address];
    slot.loaded = true;
    if (!proto::Decode(*data, owner_, &out.emplace(), &slot.layout)) {
      BadEntries();
    }
  }
  return out;
}

SessionStore::Slot& SessionStore::Unlent(const PeerAddress& address) {
  Slot& slot = slots_[address];
  if (slot.holds == Slot::Holds::kLent) {
    // The step holding it would go on with a record that is not there.
    throw std::logic_error("a lent session record was replaced");
  }
  return slot;
}

SessionStore::Lent SessionStore::LendSession(const PeerAddress& address) {
  Lent lent;
  auto it = slots_.find(address);
  if (it != slots_.end() && it->second.holds == Slot::Holds::kEarly) {
    it->second.holds = Slot::Holds::kLent;
    it->second.loaded = true;
    lent.slot_ = &it->second;
  } else {
    lent.copy_ = LoadSession(address);
  }
  return lent;
}

SessionStore::Lent::~Lent() {
  if (slot_ != nullptr) {
    // Not stored back: the changes go with the record, and a later load
    // decodes the snapshot's record as it stands.
    slot_->holds = Slot::Holds::kNone;
    slot_->record.reset();
  }
}

void SessionStore::StoreSession(const PeerAddress& address, Lent&& record) {
  if (record.slot_ == nullptr) {
    return StoreSession(address, std::move(*record.copy_));
  }
  StoreLent(address, record).edits.reset();
}

void SessionStore::StoreSession(const PeerAddress& address,
                                Lent&& record,
                                proto::RecordEdits edits) {
  if (record.slot_ == nullptr) {
    return StoreSession(address, std::move(*record.copy_), edits);
  }
  // Lent in place, so loaded from the snapshot: its bytes are there to
  // copy from.
  StoreLent(address, record).edits = edits;
}

SessionStore::Slot& SessionStore::StoreLent(const PeerAddress& address,
                                            Lent& record) {
  if (record.slot_ != &slots_.at(address)) {
    throw std::logic_error("a lent session record stored at another address");
  }
  Slot& slot = *std::exchange(record.slot_, nullptr);
  slot.holds = Slot::Holds::kOwn;
  stored_.insert(address);
  return slot;
}

SessionStore::Slot& SessionStore::Put(const PeerAddress& address,
                                      proto::RecordStructure&& record) {
  Slot& slot = Unlent(address);
  slot.record = std::move(record);
  slot.holds = Slot::Holds::kOwn;
  stored_.insert(address);
  return slot;
}

void SessionStore::StoreSession(const PeerAddress& address,
                                proto::RecordStructure record) {
  Put(address, std::move(record)).edits.reset();
}

void SessionStore::StoreSession(const PeerAddress& address,
                                proto::RecordStructure&& record,
                                proto::RecordEdits edits) {
  // Only a record loaded from the snapshot has bytes to copy from; one
  // already stored in this call was loaded from the stores' own copy.
  auto it = slots_.find(address);
  const bool from_snapshot = it != slots_.end() && it->second.loaded &&
                             it->second.holds != Slot::Holds::kOwn;
  Slot& slot = Put(address, std::move(record));
  slot.edits =
      from_snapshot ? std::optional<proto::RecordEdits>(edits) : std::nullopt;
}

const proto::RecordStructure& SessionStore::at(
    const PeerAddress& address) const {
  const Slot& slot = slots_.at(address);
  if (slot.holds != Slot::Holds::kOwn) {
    throw std::out_of_range("no session record stored for the address");
  }
  return *slot.record;
}

void SessionStore::WriteStored(const PeerAddress& address,
                               const proto::RoomFor& room_for) const {
  const Slot& slot = slots_.at(address);
  if (slot.loaded && slot.edits) {
    proto::EncodeEditedInto(at(address), slot.layout, *slot.edits, room_for);
  } else {
    proto::EncodeInto(at(address), room_for);
  }
}

namespace {

Result<proto::PreKeyRecordStructure> ReadRecord(
    ByteView in,
    const proto::PreKeyRecordStructure*) {
  return proto::ReadPreKeyRecord(in);
}

Result<proto::SignedPreKeyRecordStructure> ReadRecord(
    ByteView in,
    const proto::SignedPreKeyRecordStructure*) {
  return proto::ReadSignedPreKeyRecord(in);
}

Status CheckRecord(ByteView in, const proto::PreKeyRecordStructure*) {
  return proto::CheckPreKeyRecord(in);
}

Status CheckRecord(ByteView in, const proto::SignedPreKeyRecordStructure*) {
  return proto::CheckSignedPreKeyRecord(in);
}

}  // namespace

template <class Record>
Status PreKeyMap<Record>::Load(IdEntries entries) {
  Status checked = CheckEach(entries, [](ByteView data) {
    return CheckRecord(data, static_cast<const Record*>(nullptr));
  });
  if (checked.ok()) {
    entries_ = entries;
    records_.clear();
  }
  return checked;
}

template <class Record>
Status PreKeyMap<Record>::Load(uint32_t id, ByteView record) {
  Result<Record> read = ReadRecord(record, static_cast<const Record*>(nullptr));
  if (!read.ok()) return read.take_error();
  records_.insert_or_assign(id, std::move(*read));
  return Status::Ok();
}

template <class Record>
const std::optional<Record>& PreKeyMap<Record>::Find(uint32_t id) const {
  auto it = records_.find(id);
  if (it != records_.end()) return it->second;
  std::optional<Record> record;
  if (std::optional<ByteView> data = FindLast(entries_, id)) {
    record = Decoded(ReadRecord(*data, static_cast<const Record*>(nullptr)));
  }
  return records_.emplace(id, std::move(record)).first->second;
}

template class PreKeyMap<proto::PreKeyRecordStructure>;
template class PreKeyMap<proto::SignedPreKeyRecordStructure>;

Result<proto::PreKeyRecordStructure> PreKeyStore::GetPreKey(uint32_t id) const {
  return Get(id, &errors::InvalidPreKeyId);
}

void PreKeyStore::SavePreKey(uint32_t id, proto::PreKeyRecordStructure record) {
  Save(id, std::move(record));
  removed_.erase(id);
}

void PreKeyStore::RemovePreKey(uint32_t id) {
  records_.insert_or_assign(id, std::nullopt);
  saved_.erase(id);
  removed_.insert(id);
}

Result<proto::SignedPreKeyRecordStructure> SignedPreKeyStore::GetSignedPreKey(
    uint32_t id) const {
  return Get(id, &errors::InvalidSignedPreKeyId);
}

void SignedPreKeyStore::SaveSignedPreKey(
    uint32_t id,
    proto::SignedPreKeyRecordStructure record) {
  Save(id, std::move(record));
}

Result<proto::SignedPreKeyRecordStructure> KyberPreKeyStore::GetKyberPreKey(
    uint32_t id) const {
  return Get(id, &errors::InvalidKyberPreKeyId);
}

void KyberPreKeyStore::SaveKyberPreKey(
    uint32_t id,
    proto::SignedPreKeyRecordStructure record) {
  Save(id, std::move(record));
}

void KyberPreKeyStore::MarkKyberPreKeyUsed(uint32_t id) {
  used_.insert(id);
}

}  // namespace velmo::store
