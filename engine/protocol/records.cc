#include "protocol/records.h"

#include <cstring>
#include <stdexcept>

#include "protocol/protobuf.h"

namespace velmo::proto {
namespace {


// Each DecodeInto reads one message into `out` without clearing it first, so
// a second occurrence of an embedded message merges into the first: later
// scalars win, repeated fields append. Field helpers keep the cases one line
// each.

bool Take(pb::Reader& r, KeyBytes* out) {
  ByteView v;
  if (!r.ReadBytes(&v)) return false;
  out->assign(v);
  return true;
}

template <class Buffer>
bool Take(pb::Reader& r, Buffer* out) {
  return pb::ReadBytesInto(r, out);
}

// Reads an embedded message of type M into `out`, merging.
template <class M>
bool TakeMessage(pb::Reader& r, M* out);
template <class M>
bool TakeMessage(pb::Reader& r, std::optional<M>* out);

bool DecodeInto(ByteView in, int depth, ChainKey* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return r.ReadUint32(&out->index);
      case 2: return Take(r, &out->key);
      default: return r.Skip();
    }
  });
}

bool DecodeInto(ByteView in, int depth, MessageKey* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return r.ReadUint32(&out->index);
      case 2: return Take(r, &out->cipher_key);
      case 3: return Take(r, &out->mac_key);
      case 4: return Take(r, &out->iv);
      case 5: return Take(r, &out->seed);
      default: return r.Skip();
    }
  });
}

bool DecodeInto(ByteView in, int depth, Chain* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return Take(r, &out->sender_ratchet_key);
      case 2: return Take(r, &out->sender_ratchet_key_private);
      case 3: return TakeMessage(r, &out->chain_key);
      case 4: return TakeMessage(r, &out->message_keys.emplace_back());
      default: return r.Skip();
    }
  });
}

bool DecodeInto(ByteView in, int depth, PendingPreKey* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return r.ReadUint32(&out->pre_key_id.emplace());
      case 2: return Take(r, &out->base_key);
      case 3: return r.ReadInt32(&out->signed_pre_key_id);
      case 4: return r.ReadUint64(&out->timestamp);
      default: return r.Skip();
    }
  });
}

bool DecodeInto(ByteView in, int depth, PendingKyberPreKey* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return r.ReadUint32(&out->pre_key_id);
      case 2: return Take(r, &out->ciphertext);
      default: return r.Skip();
    }
  });
}

bool DecodeInto(ByteView in, int depth, SessionStructure* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return r.ReadUint32(&out->session_version);
      case 2: return Take(r, &out->local_identity_public);
      case 3: return Take(r, &out->remote_identity_public);
      case 4: return Take(r, &out->root_key);
      case 5: return r.ReadUint32(&out->previous_counter);
      case 6: return TakeMessage(r, &out->sender_chain);
      case 7:
        // Growing one chain at a time would move every chain (and its kept
        // keys) again; a state keeps only a few.
        if (out->receiver_chains.empty()) {
          out->receiver_chains.reserve(kMaxReceiverChains + 1);
        }
        return TakeMessage(r, &out->receiver_chains.emplace_back());
      case 9: return TakeMessage(r, &out->pending_pre_key);
      case 10: return r.ReadUint32(&out->remote_registration_id);
      case 11: return r.ReadUint32(&out->local_registration_id);
      case 13: return Take(r, &out->alice_base_key);
      case 14: return TakeMessage(r, &out->pending_kyber_pre_key);
      case 15: {
        // A view of the input, like archived states (see Decode below).
        ByteView pq;
        if (!r.ReadBytes(&pq)) return false;
        out->pq_ratchet_state = SharedBytes(nullptr, pq);
        return true;
      }
      default: return r.Skip();
    }
  });
}

bool DecodeInto(ByteView in, int depth, RecordStructure* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return TakeMessage(r, &out->current_session);
      case 2: {
        // A view of the input for now; the caller of DecodeInto decides
        // who owns the bytes (see Decode below).
        ByteView archived;
        if (!r.ReadBytes(&archived)) return false;
        out->previous_sessions.emplace_back(nullptr, archived);
        return true;
      }
      default: return r.Skip();
    }
  });
}

bool DecodeInto(ByteView in, int depth, PreKeyRecordStructure* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return r.ReadUint32(&out->id);
      case 2: return Take(r, &out->public_key);
      case 3: return Take(r, &out->private_key);
      default: return r.Skip();
    }
  });
}

bool DecodeInto(ByteView in, int depth, SignedPreKeyRecordStructure* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return r.ReadUint32(&out->id);
      case 2: return Take(r, &out->public_key);
      case 3: return Take(r, &out->private_key);
      case 4: return Take(r, &out->signature);
      case 5: return r.ReadFixed64(&out->timestamp);
      default: return r.Skip();
    }
  });
}

bool DecodeInto(ByteView in, int depth, IdentityKeyPairStructure* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return Take(r, &out->public_key);
      case 2: return Take(r, &out->private_key);
      default: return r.Skip();
    }
  });
}

// The validating walks: the decoders above with every value read into a
// local and dropped. Each reads exactly the fields its decoder reads, with
// the same reader calls, so the two accept the same inputs; nothing is
// allocated.
struct Checked {
  struct ChainKey {};
  struct MessageKey {};
  struct Chain {};
  struct PendingPreKey {};
  struct PendingKyberPreKey {};
  struct SessionStructure {};
  struct RecordStructure {};
  struct PreKeyRecordStructure {};
  struct SignedPreKeyRecordStructure {};
};

template <class M>
bool CheckMessage(pb::Reader& r);

// Inlined: the walks run once per record of every snapshot, and most of
// their fields are these.
[[gnu::always_inline]] inline bool SkipUint32(pb::Reader& r) {
  uint32_t v;
  return r.ReadUint32(&v);
}
[[gnu::always_inline]] inline bool SkipBytes(pb::Reader& r) {
  ByteView v;
  return r.ReadBytes(&v);
}

bool CheckFields(ByteView in, int depth, Checked::ChainKey) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return SkipUint32(r);
      case 2: return SkipBytes(r);
      default: return r.Skip();
    }
  });
}

bool CheckFields(ByteView in, int depth, Checked::MessageKey) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return SkipUint32(r);
      case 2:
      case 3:
      case 4:
      case 5: return SkipBytes(r);
      default: return r.Skip();
    }
  });
}

bool CheckFields(ByteView in, int depth, Checked::Chain) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1:
      case 2: return SkipBytes(r);
      case 3: return CheckMessage<Checked::ChainKey>(r);
      case 4: return CheckMessage<Checked::MessageKey>(r);
      default: return r.Skip();
    }
  });
}

bool CheckFields(ByteView in, int depth, Checked::PendingPreKey) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return SkipUint32(r);
      case 2: return SkipBytes(r);
      case 3: {
        int32_t v;
        return r.ReadInt32(&v);
      }
      case 4: {
        uint64_t v;
        return r.ReadUint64(&v);
      }
      default: return r.Skip();
    }
  });
}

bool CheckFields(ByteView in, int depth, Checked::PendingKyberPreKey) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return SkipUint32(r);
      case 2: return SkipBytes(r);
      default: return r.Skip();
    }
  });
}

bool CheckFields(ByteView in, int depth, Checked::SessionStructure) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return SkipUint32(r);
      case 2:
      case 3:
      case 4: return SkipBytes(r);
      case 5: return SkipUint32(r);
      case 6:
      case 7: return CheckMessage<Checked::Chain>(r);
      case 9: return CheckMessage<Checked::PendingPreKey>(r);
      case 10:
      case 11: return SkipUint32(r);
      case 13: return SkipBytes(r);
      case 14: return CheckMessage<Checked::PendingKyberPreKey>(r);
      case 15: return SkipBytes(r);
      default: return r.Skip();
    }
  });
}

bool CheckFields(ByteView in, int depth, Checked::RecordStructure) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return CheckMessage<Checked::SessionStructure>(r);
      case 2: return SkipBytes(r);
      default: return r.Skip();
    }
  });
}

bool CheckFields(ByteView in, int depth, Checked::PreKeyRecordStructure) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return SkipUint32(r);
      case 2:
      case 3: return SkipBytes(r);
      default: return r.Skip();
    }
  });
}

bool CheckFields(ByteView in, int depth, Checked::SignedPreKeyRecordStructure) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return SkipUint32(r);
      case 2:
      case 3:
      case 4: return SkipBytes(r);
      case 5: {
        uint64_t v;
        return r.ReadFixed64(&v);
      }
      default: return r.Skip();
    }
  });
}

template <class M>
bool CheckMessage(pb::Reader& r) {
  return pb::ReadEmbedded(
      r, [](ByteView body, int depth) { return CheckFields(body, depth, M{}); });
}

template <class M>
bool TakeMessage(pb::Reader& r, M* out) {
  return pb::ReadEmbedded(r, [out](ByteView body, int depth) {
    return DecodeInto(body, depth, out);
  });
}

template <class M>
bool TakeMessage(pb::Reader& r, std::optional<M>* out) {
  if (!out->has_value()) out->emplace();
  return TakeMessage(r, &**out);
}

template <class M>
bool DecodeTop(ByteView in, M* out) {
  M value;
  if (!DecodeInto(in, 0, &value)) return false;
  *out = std::move(value);
  return true;
}

// Writers, field by field in ascending order.

template <class W>
void Write(W& w, const Chain& c);
template <class W>
void Write(W& w, const PendingPreKey& p);
template <class W>
void Write(W& w, const PendingKyberPreKey& p);
template <class W>
void Write(W& w, const SessionStructure& s);

template <class W>
void Write(W& w, const ChainKey& k) {
  w.Uint32(1, k.index);
  w.Bytes(2, k.key);
}

template <class W>
void Write(W& w, const MessageKey& k) {
  w.Uint32(1, k.index);
  w.Bytes(2, k.cipher_key);
  w.Bytes(3, k.mac_key);
  w.Bytes(4, k.iv);
  w.Bytes(5, k.seed);
}

template <class W, class M>
void WriteMessage(W& w, uint32_t field, const M& m) {
  size_t at = w.BeginMessage(field);
  Write(w, m);
  w.EndMessage(at);
}

template <class W>
void Write(W& w, const Chain& c) {
  w.Bytes(1, c.sender_ratchet_key);
  w.Bytes(2, c.sender_ratchet_key_private);
  if (c.chain_key) WriteMessage(w, 3, *c.chain_key);
  for (const MessageKey& k : c.message_keys) WriteMessage(w, 4, k);
}

template <class W>
void Write(W& w, const PendingPreKey& p) {
  if (p.pre_key_id) w.Uint32Present(1, *p.pre_key_id);
  w.Bytes(2, p.base_key);
  w.Int32(3, p.signed_pre_key_id);
  w.Uint64(4, p.timestamp);
}

template <class W>
void Write(W& w, const PendingKyberPreKey& p) {
  w.Uint32(1, p.pre_key_id);
  w.Bytes(2, p.ciphertext);
}

template <class W>
void Write(W& w, const SessionStructure& s) {
  w.Uint32(1, s.session_version);
  w.Bytes(2, s.local_identity_public);
  w.Bytes(3, s.remote_identity_public);
  w.Bytes(4, s.root_key);
  w.Uint32(5, s.previous_counter);
  if (s.sender_chain) WriteMessage(w, 6, *s.sender_chain);
  for (const Chain& c : s.receiver_chains) WriteMessage(w, 7, c);
  if (s.pending_pre_key) WriteMessage(w, 9, *s.pending_pre_key);
  w.Uint32(10, s.remote_registration_id);
  w.Uint32(11, s.local_registration_id);
  w.Bytes(13, s.alice_base_key);
  if (s.pending_kyber_pre_key) WriteMessage(w, 14, *s.pending_kyber_pre_key);
  w.Bytes(15, s.pq_ratchet_state);
}

template <class W>
void Write(W& w, const RecordStructure& r) {
  if (r.current_session) WriteMessage(w, 1, *r.current_session);
  // Archived entries are written as stored, empty ones included: each is a
  // serialized state in its own right.
  for (const SharedBytes& s : r.previous_sessions) w.BytesPresent(2, s);
}

template <class W>
void Write(W& w, const PreKeyRecordStructure& p) {
  w.Uint32(1, p.id);
  w.Bytes(2, p.public_key);
  w.Bytes(3, p.private_key);
}

template <class W>
void Write(W& w, const SignedPreKeyRecordStructure& p) {
  w.Uint32(1, p.id);
  w.Bytes(2, p.public_key);
  w.Bytes(3, p.private_key);
  w.Bytes(4, p.signature);
  w.Fixed64(5, p.timestamp);
}

template <class W>
void Write(W& w, const IdentityKeyPairStructure& p) {
  w.Bytes(1, p.public_key);
  w.Bytes(2, p.private_key);
}

using SpanBuffer = pb::RoomBuffer;

[[noreturn]] void WroteOtherThanMeasured() {
  pb::RoomBuffer::WroteOtherThanMeasured();
}

template <class M>
void EncodeIntoTop(const M& m, const RoomFor& room_for) {
  pb::Writer<SpanBuffer> w;
  Write(w, m);
  const size_t size = w.size();
  SpanBuffer out(room_for(size));
  w.Into(&out);
  Write(w, m);
  if (out.size() != size) WroteOtherThanMeasured();
}

template <class M>
SecretBytes EncodeTop(const M& m) {
  return pb::EncodeMeasured([&](auto& w) { Write(w, m); });
}

}  // namespace

namespace {

// A view of a freshly decoded record's input `in` is made to share
// `owner`, which holds the same bytes as `in`.
void Adopt(ByteView in, const std::shared_ptr<const SecretBytes>& owner,
           SharedBytes& bytes) {
  size_t offset = static_cast<size_t>(bytes.data() - in.data());
  bytes = SharedBytes(owner, ByteView(*owner).subspan(offset, bytes.size()));
}

void AdoptViews(ByteView in, const std::shared_ptr<const SecretBytes>& owner,
                RecordStructure* record) {
  if (record->current_session) {
    SharedBytes& pq = record->current_session->pq_ratchet_state;
    if (pq.empty()) {
      pq = SharedBytes();  // possibly never read, so no view of `in`
    } else {
      Adopt(in, owner, pq);
    }
  }
  for (SharedBytes& archived : record->previous_sessions) {
    Adopt(in, owner, archived);
  }
}

// A state decoded from bytes that stay with the caller takes its own copy
// of the post-quantum state.
void OwnPqState(SessionStructure& state) {
  if (!state.pq_ratchet_state.has_owner()) {
    const ByteView pq = state.pq_ratchet_state;
    state.pq_ratchet_state =
        pq.empty() ? SharedBytes() : SharedBytes(SecretBytes(pq.begin(), pq.end()));
  }
}

}  // namespace

bool Decode(ByteView in, RecordStructure* out) {
  RecordStructure record;
  if (!DecodeInto(in, 0, &record)) return false;
  if (!record.previous_sessions.empty()) {
    // One copy of the input for all archived states and the current
    // post-quantum state.
    AdoptViews(in, std::make_shared<const SecretBytes>(in.begin(), in.end()),
               &record);
  } else if (record.current_session) {
    OwnPqState(*record.current_session);
  }
  *out = std::move(record);
  return true;
}

bool Decode(ByteView in, const std::shared_ptr<const SecretBytes>& owner,
            RecordStructure* out) {
  RecordStructure record;
  if (!DecodeInto(in, 0, &record)) return false;
  auto share = [&](SharedBytes& bytes) {
    bytes = bytes.empty() ? SharedBytes() : SharedBytes(owner, bytes.view());
  };
  if (record.current_session) share(record.current_session->pq_ratchet_state);
  for (SharedBytes& archived : record.previous_sessions) {
    // Archived entries keep their place even when empty.
    archived = SharedBytes(owner, archived.view());
  }
  *out = std::move(record);
  return true;
}

bool Decode(std::shared_ptr<const SecretBytes> in, RecordStructure* out) {
  RecordStructure record;
  if (!DecodeInto(*in, 0, &record)) return false;
  AdoptViews(*in, in, &record);
  *out = std::move(record);
  return true;
}
bool Decode(ByteView in, SessionStructure* out) {
  SessionStructure state;
  if (!DecodeInto(in, 0, &state)) return false;
  OwnPqState(state);
  *out = std::move(state);
  return true;
}
bool Decode(ByteView in, PreKeyRecordStructure* out) {
  return DecodeTop(in, out);
}
bool Decode(ByteView in, SignedPreKeyRecordStructure* out) {
  return DecodeTop(in, out);
}
bool Decode(ByteView in, IdentityKeyPairStructure* out) {
  return DecodeTop(in, out);
}

SecretBytes Encode(const RecordStructure& m) { return EncodeTop(m); }
void EncodeInto(const RecordStructure& m, const RoomFor& room_for) {
  EncodeIntoTop(m, room_for);
}
void EncodeInto(const PreKeyRecordStructure& m, const RoomFor& room_for) {
  EncodeIntoTop(m, room_for);
}
void EncodeInto(const SignedPreKeyRecordStructure& m, const RoomFor& room_for) {
  EncodeIntoTop(m, room_for);
}
SecretBytes Encode(const SessionStructure& m) { return EncodeTop(m); }
SecretBytes Encode(const PreKeyRecordStructure& m) { return EncodeTop(m); }
SecretBytes Encode(const SignedPreKeyRecordStructure& m) {
  return EncodeTop(m);
}
SecretBytes Encode(const IdentityKeyPairStructure& m) { return EncodeTop(m); }

bool IsWellFormedSessionRecord(ByteView in) {
  return CheckFields(in, 0, Checked::RecordStructure{});
}
bool IsWellFormedPreKeyRecord(ByteView in) {
  return CheckFields(in, 0, Checked::PreKeyRecordStructure{});
}
bool IsWellFormedSignedPreKeyRecord(ByteView in) {
  return CheckFields(in, 0, Checked::SignedPreKeyRecordStructure{});
}

Status CheckSessionRecord(ByteView in) {
  if (!IsWellFormedSessionRecord(in)) {
    return errors::InvalidSession("failed to decode session record protobuf");
  }
  return Status::Ok();
}
Status CheckPreKeyRecord(ByteView in) {
  if (!IsWellFormedPreKeyRecord(in)) return errors::InvalidProtobuf();
  return Status::Ok();
}
Status CheckSignedPreKeyRecord(ByteView in) {
  if (!IsWellFormedSignedPreKeyRecord(in)) return errors::InvalidProtobuf();
  return Status::Ok();
}

namespace {

template <class In>
Result<RecordStructure> ReadRecord(In in) {
  RecordStructure record;
  if (!Decode(std::move(in), &record)) {
    return errors::InvalidSession("failed to decode session record protobuf");
  }
  return record;
}

}  // namespace

Result<RecordStructure> ReadSessionRecord(ByteView in) {
  return ReadRecord(in);
}

Result<RecordStructure> ReadSessionRecord(
    std::shared_ptr<const SecretBytes> in) {
  return ReadRecord(std::move(in));
}

Result<RecordStructure> ReadSessionRecord(
    ByteView in, const std::shared_ptr<const SecretBytes>& owner) {
  RecordStructure record;
  if (!Decode(in, owner, &record)) {
    return errors::InvalidSession("failed to decode session record protobuf");
  }
  return record;
}

Result<SessionStructure> ReadArchivedSession(ByteView in) {
  SessionStructure state;
  if (!Decode(in, &state)) {
    return errors::InvalidSession("failed to decode previous session protobuf");
  }
  return state;
}

Result<PreKeyRecordStructure> ReadPreKeyRecord(ByteView in) {
  PreKeyRecordStructure record;
  if (!Decode(in, &record)) return errors::InvalidProtobuf();
  return record;
}

Result<SignedPreKeyRecordStructure> ReadSignedPreKeyRecord(ByteView in) {
  SignedPreKeyRecordStructure record;
  if (!Decode(in, &record)) return errors::InvalidProtobuf();
  return record;
}

}  // namespace velmo::proto
