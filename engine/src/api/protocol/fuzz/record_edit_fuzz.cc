// The two writers of a stored session record against each other: after a
// step edited a record it loaded from the snapshot, the reply copies what
// did not change from the snapshot's bytes (SessionStore::WriteStored),
// which must give exactly the bytes of writing the record afresh
// (proto::Encode), for every record and message.
//
// Input: a flags byte, a 2-byte big-endian record length, Bob's session
// record with Alice, then a message from her (or, to encrypt, a plaintext
// for her). Flags: bit 0 encrypts instead of decrypting; bit 1 appends an
// unknown field to the record, which must make the reply write it afresh;
// bit 2 builds the store as the operations do, naming Alice's address so
// that the build's walk decodes her record (else the step's load does).
// The seeds are those of the decryption fuzzer's record-and-message mode.
#include <cstdint>
#include <cstdlib>

#include "api/protocol/fuzz/session_fixture.h"
#include "protocol/records.h"
#include "wire/codec.h"

namespace {

namespace api = velmo::api;
namespace proto = velmo::proto;
using velmo::crypto::ByteView;
using velmo::crypto::SecretBytes;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t flags = data[0];
  const size_t len = size_t{data[1]} << 8 | data[2];
  if (size - 3 < len) return 0;
  const ByteView rest(data + 3, size - 3);
  SecretBytes record(rest.begin(), rest.begin() + len);
  if ((flags & 2) != 0) {
    // Field 3 as a varint: not a field of the record.
    record.push_back(0x18);
    record.push_back(0x01);
  }
  const ByteView payload = rest.subspan(len);

  const api::fuzz::Fixture& f = api::fuzz::TheFixture();
  velmo::crypto::SeededRng rng(1);
  const api::StepContext context{rng, 1767225600};

  // Bob's record stands in a snapshot list, as the Dart side hands it in.
  velmo::wire::ByteWriter entries;
  velmo::wire::Write(entries, api::AddressedRecord{f.alice_address, record});
  velmo::store::ProtocolStores stores = f.established_bob;
  const bool read_in_build = (flags & 4) != 0;
  if (!stores.sessions
           .Load({entries.view(), 1}, nullptr,
                 read_in_build ? &f.alice_address : nullptr)
           .ok()) {
    return 0;
  }

  const bool ok =
      (flags & 1) != 0
          ? api::EncryptFor(stores, f.alice_address, payload, context).ok()
          : api::DecryptOrdinary(stores, f.alice_address, payload, context)
                .ok();
  if (!ok) return 0;
  for (const proto::PeerAddress& address : stores.sessions.stored()) {
    SecretBytes written;
    stores.sessions.WriteStored(address, [&](size_t n) {
      written.resize(n);
      return std::span<uint8_t>(written);
    });
    // Afresh means from decoded chains too: the writer would otherwise copy
    // the chains nobody asked for, as the edited path does.
    proto::RecordStructure afresh = stores.sessions.at(address);
    if (afresh.current_session) afresh.current_session->receiver_chains.all();
    if (written != proto::Encode(afresh)) abort();
  }
  return 0;
}
