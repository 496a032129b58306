// Feeds arbitrary bytes to the bridge decoding of a StoreSnapshot, both as
// values and as the view the session operations take, and holds the store
// build (a validating walk over the view) against a full decode of every
// record in the build's order: both read or fail alike, with the same
// reason, and both build or fail alike, with the same error. A snapshot that
// builds is exported, and a store written out and read again must build
// again. Naming the step's session to the build changes none of that.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "api/protocol/store_frame.h"
#include "api/protocol/tests/written_changes.h"
#include "wire/codec.h"

namespace {

using namespace velmo;

// The first failure of reading every record in full, in the build's order.
std::optional<api::EngineError> FullDecodeFailure(const api::StoreSnapshot& s) {
  auto failed = [](const proto::Error& e) {
    return std::optional<api::EngineError>(api::ToEngineError(e));
  };
  for (const api::AddressedRecord& e : s.identities) {
    auto read = proto::DecodePublicKey(e.data);
    if (!read.ok()) return failed(read.error());
  }
  for (const api::AddressedRecord& e : s.sessions) {
    auto read = proto::ReadSessionRecord(e.data);
    if (!read.ok()) return failed(read.error());
  }
  for (const api::IdRecord& e : s.pre_keys) {
    auto read = proto::ReadPreKeyRecord(e.data);
    if (!read.ok()) return failed(read.error());
  }
  for (const auto* list : {&s.signed_pre_keys, &s.kyber_pre_keys}) {
    for (const api::IdRecord& e : *list) {
      auto read = proto::ReadSignedPreKeyRecord(e.data);
      if (!read.ok()) return failed(read.error());
    }
  }
  auto pair = proto::ReadIdentityKeyPair(s.identity_key_pair);
  if (!pair.ok()) return failed(pair.error());
  return std::nullopt;
}

bool SameReason(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  wire::ByteReader reader(in);
  api::StoreSnapshot snapshot;
  const bool read = wire::Read(reader, &snapshot);
  wire::ByteReader view_reader(in);
  api::StoreSnapshotView view;
  const bool viewed = wire::Read(view_reader, &view);
  if (read != viewed || !SameReason(reader.failure(), view_reader.failure()) ||
      reader.position() != view_reader.position()) {
    abort();
  }
  if (!read) return 0;

  const std::optional<api::EngineError> full = FullDecodeFailure(snapshot);
  api::Outcome<store::ProtocolStores> stores = api::BuildStores(view);
  if (stores.ok() != !full.has_value()) abort();

  // A build that decodes one session's record in its walk (the operations
  // name the step's address; here the last entry's, which may have earlier
  // entries too) builds or fails alike and lends out the same record as a
  // load gives; stored back unchanged, both write the same reply.
  if (!snapshot.sessions.empty()) {
    const proto::PeerAddress& step = snapshot.sessions.back().address;
    store::ProtocolStores early;
    proto::Status built = api::BuildStoresInto(view, &early, &step);
    if (built.ok() != stores.ok()) abort();
    if (!built.ok()) {
      if (!(api::ToEngineError(built.error()) == *full)) abort();
    } else {
      store::ProtocolStores plain;
      if (!api::BuildStoresInto(view, &plain).ok()) abort();
      store::SessionStore::Lent got = early.sessions.LendSession(step);
      std::optional<proto::RecordStructure> want =
          plain.sessions.LoadSession(step);
      if (!got || !want || proto::Encode(*got) != proto::Encode(*want)) {
        abort();
      }
      early.sessions.StoreSession(step, std::move(got), proto::RecordEdits{});
      plain.sessions.StoreSession(step, *std::move(want), proto::RecordEdits{});
      if (!(api::testing::WrittenChanges(early) ==
            api::testing::WrittenChanges(plain))) {
        abort();
      }
    }
  }

  if (!stores.ok()) {
    if (!(api::ToEngineError(stores.error()) == *full)) abort();
    return 0;
  }

  // Every record the build let through decodes when a step asks for it;
  // store every session back and write the changes as a reply does: each
  // record must read again.
  store::ProtocolStores& built = stores.value();
  for (const api::AddressedRecord& entry : snapshot.identities) {
    if (!built.identity.GetIdentity(entry.address)) abort();
  }
  for (const api::IdRecord& entry : snapshot.pre_keys) {
    if (!built.pre_keys.GetPreKey(entry.id).ok()) abort();
  }
  for (const api::AddressedRecord& entry : snapshot.sessions) {
    std::optional<proto::RecordStructure> record =
        built.sessions.LoadSession(entry.address);
    if (!record) abort();
    built.sessions.StoreSession(entry.address, *std::move(record));
  }
  api::StoreChanges changes = api::testing::WrittenChanges(built);
  for (const api::AddressedRecord& entry : changes.sessions) {
    if (!proto::ReadSessionRecord(entry.data).ok()) abort();
  }
  return 0;
}
