/*
 * Builds the protocol stores from a snapshot and writes out what a step changed in them. Build
 * loads the stores in a fixed sequence, stops at the first failure, and on success hands the
 * stores an optional shared owner of the encoded buffer their views point into. The value-snapshot
 * overload encodes the snapshot, reads it back as a view over that buffer, and passes the buffer
 * on as the owner. Write emits a StoreExport in the StoreChanges encoding, section by section,
 * from the stores' own sets of saved, stored, replaced, removed and used entries.
 */
#include "api/protocol/store_frame.h"

#include <memory>
#include <set>
#include <stdexcept>
#include <utility>

namespace velmo::api {
namespace {

// Both helpers wrap an encoded list's bytes and count without copying them.
template <class T>
store::AddressedEntries Addressed(const wire::EncodedList<T>& list) {
  return {list.bytes, list.count};
}

template <class T>
store::IdEntries Ids(const wire::EncodedList<T>& list) {
  return {list.bytes, list.count};
}

}  // namespace

namespace {

// Build into `stores` with the session records viewed in `*owner`, or
// (null) in the caller's buffer.
proto::Status Build(const StoreSnapshotView& snapshot,
                    std::shared_ptr<const SecretBytes> owner,
                    store::ProtocolStores& stores,
                    const PeerAddress* step_address = nullptr) {
  // Each load runs only after the previous one has succeeded, so the first failure becomes the
  // result and the later stores stay unloaded.
  proto::Status built = stores.identity.Load(Addressed(snapshot.identities));
  if (built.ok()) {
    // step_address lets the session store decode that one record during this walk.
    built =
        stores.sessions.Load(Addressed(snapshot.sessions), owner, step_address);
  }
  if (built.ok()) built = stores.pre_keys.Load(Ids(snapshot.pre_keys));
  if (built.ok()) {
    built = stores.signed_pre_keys.Load(Ids(snapshot.signed_pre_keys));
  }
  if (built.ok()) {
    built = stores.kyber_pre_keys.Load(Ids(snapshot.kyber_pre_keys));
  }
  if (built.ok()) {
    // The local identity pair and registration id are loaded last.
    built = stores.identity.LoadLocal(snapshot.identity_key_pair,
                                      snapshot.registration_id);
  }
  // The owner is attached only on success. With a null owner, the stores view the caller's buffer,
  // which must outlive them.
  if (built.ok()) stores.backing = std::move(owner);
  return built;
}

Outcome<store::ProtocolStores> Build(const StoreSnapshotView& snapshot,
                                     std::shared_ptr<const SecretBytes> owner) {
  store::ProtocolStores stores;
  proto::Status built = Build(snapshot, std::move(owner), stores);
  if (!built.ok()) return built.take_error();
  return stores;
}

}  // namespace

Outcome<store::ProtocolStores> BuildStores(const StoreSnapshotView& snapshot) {
  return Build(snapshot, nullptr);
}

proto::Status BuildStoresInto(const StoreSnapshotView& snapshot,
                              store::ProtocolStores* stores,
                              const PeerAddress* step_address) {
  // The null owner means the entries stay in the caller's buffer.
  return Build(snapshot, nullptr, *stores, step_address);
}

Outcome<store::ProtocolStores> BuildStores(const StoreSnapshot& snapshot) {
  // The values are encoded into a shared buffer so that the stores can view them and keep them
  // alive.
  wire::ByteWriter writer;
  wire::Write(writer, snapshot);
  auto encoded = std::make_shared<const SecretBytes>(writer.view().begin(),
                                                     writer.view().end());
  wire::ByteReader reader(*encoded);
  StoreSnapshotView view;
  // The bytes were just written by wire::Write, so a failed read is thrown as a logic error
  // instead of being returned.
  if (!wire::Read(reader, &view)) {
    throw std::logic_error("a snapshot did not read back");
  }
  // The buffer moves into stores.backing and lives as long as the stores do.
  return Build(view, std::move(encoded));
}

namespace {

// Writes a count followed by each element; std::set yields them in ascending order with no
// duplicates.
void WriteAddresses(wire::ByteWriter& out, const std::set<PeerAddress>& set) {
  out.AddCount(set.size());
  for (const PeerAddress& address : set) wire::Write(out, address);
}

void WriteIds(wire::ByteWriter& out, const std::set<uint32_t>& set) {
  out.AddCount(set.size());
  for (uint32_t id : set) out.AddU32(id);
}

template <class Record>
void WriteRecord(wire::ByteWriter& out, const Record& record) {
  // EncodeInto reserves n bytes in the reply and encodes into that room, so each record is encoded
  // once, with no intermediate copy.
  proto::EncodeInto(record, [&](size_t n) { return out.AddBytesRoom(n); });
}

template <class Store>
void WriteIdRecords(wire::ByteWriter& out, const Store& store) {
  // Each saved id is written followed by its record, which comes from the store by that id.
  out.AddCount(store.saved().size());
  for (uint32_t id : store.saved()) {
    out.AddU32(id);
    WriteRecord(out, store.at(id));
  }
}

}  // namespace

void Write(wire::ByteWriter& out, const StoreExport& changes) {
  const store::ProtocolStores& s = changes.stores;
  // Each stored session is written after its address, directly into reply room.
  out.AddCount(s.sessions.stored().size());
  for (const PeerAddress& address : s.sessions.stored()) {
    wire::Write(out, address);
    s.sessions.WriteStored(address,
                           [&](size_t n) { return out.AddBytesRoom(n); });
  }
  out.AddCount(s.identity.saved().size());
  for (const PeerAddress& address : s.identity.saved()) {
    wire::Write(out, address);
    // For every saved address, the identity key the store now holds is written encoded.
    out.AddBytes(s.identity.GetIdentity(address).value().Encode());
  }
  // The section order must match the StoreChanges encoding, because the written bytes are read
  // back as a StoreChanges.
  WriteAddresses(out, s.identity.replaced());
  WriteIdRecords(out, s.pre_keys);
  WriteIds(out, s.pre_keys.removed());
  WriteIdRecords(out, s.signed_pre_keys);
  WriteIdRecords(out, s.kyber_pre_keys);
  // Only the Kyber store contributes a used-id list, and only the one-time pre-key store
  // contributes removed ids.
  WriteIds(out, s.kyber_pre_keys.used());
}

bool Read(wire::ByteReader& in, StoreExport*) {
  // The bytes are checked as a StoreChanges and then discarded; the output pointer is never
  // written.
  StoreChanges changes;
  return wire::Read(in, &changes);
}

}  // namespace velmo::api
