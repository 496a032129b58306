#include "protocol/pq/records.h"

#include <array>

#include "protocol/pq/exchange.h"
#include "protocol/protobuf.h"

namespace velmo::pq {
namespace {

namespace pb = proto::pb;
using Writer = StateWriter;

// Each DecodeInto reads one message into `out` without clearing it, so a
// second occurrence of an embedded message merges into the first: later
// scalars win, repeated fields append.

template <class Buffer>
bool Take(pb::Reader& r, Buffer* out) {
  return pb::ReadBytesInto(r, out);
}
// Chain keys and the authentication key are 32 bytes: held in place, they
// cost no allocation each time the state is read.
bool Take(pb::Reader& r, proto::KeyBytes* out) {
  ByteView v;
  if (!r.ReadBytes(&v)) return false;
  out->assign(v);
  return true;
}

template <class M>
bool TakeMessage(pb::Reader& r, M* out);
template <class M>
bool TakeMessage(pb::Reader& r, std::optional<M>* out) {
  if (!out->has_value()) out->emplace();
  return TakeMessage(r, &**out);
}

bool DecodeInto(ByteView in, int depth, ChainParamsRecord* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return r.ReadUint32(&out->max_jump);
      case 2: return r.ReadUint32(&out->max_ooo_keys);
      default: return r.Skip();
    }
  });
}

bool DecodeInto(ByteView in, int depth, VersionNegotiationRecord* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return Take(r, &out->auth_key);
      case 2: return r.ReadUint64(&out->direction);
      case 3: return r.ReadUint64(&out->min_version);
      case 4: return TakeMessage(r, &out->chain_params);
      default: return r.Skip();
    }
  });
}

bool DecodeInto(ByteView in, int depth, EpochDirectionRecord* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return r.ReadUint32(&out->ctr);
      case 2: return Take(r, &out->next);
      case 3: return Take(r, &out->prev);
      default: return r.Skip();
    }
  });
}

bool DecodeInto(ByteView in, int depth, EpochRecord* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return TakeMessage(r, &out->send);
      case 2: return TakeMessage(r, &out->recv);
      default: return r.Skip();
    }
  });
}

bool DecodeInto(ByteView in, int depth, ChainRecord* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return r.ReadUint64(&out->direction);
      case 2: return r.ReadUint64(&out->current_epoch);
      case 3:
        // A chain keeps two or three epochs.
        if (out->links.empty()) out->links.reserve(3);
        return TakeMessage(r, &out->links.emplace_back());
      case 4: return Take(r, &out->next_root);
      case 5: return r.ReadUint64(&out->send_epoch);
      case 6: return TakeMessage(r, &out->params);
      default: return r.Skip();
    }
  });
}

template <class Secret>
bool DecodeInto(ByteView in, int depth, BasicAuthenticatorRecord<Secret>* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return Take(r, &out->root_key);
      case 2: return Take(r, &out->mac_key);
      default: return r.Skip();
    }
  });
}

template <class Lanes>
bool DecodeInto(ByteView in, int depth, BasicEncoderRecord<Lanes>* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return r.ReadUint32(&out->idx);
      case 2: return Take(r, &out->pts.emplace_back());
      case 3: return Take(r, &out->polys.emplace_back());
      default: return r.Skip();
    }
  });
}

template <class Lanes>
bool DecodeInto(ByteView in, int depth, BasicDecoderRecord<Lanes>* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return r.ReadUint32(&out->pts_needed);
      case 2: return r.ReadUint32(&out->polys);
      case 3: return Take(r, &out->pts.emplace_back());
      case 4: return r.ReadBool(&out->is_complete);
      default: return r.Skip();
    }
  });
}

using Coder = StoredCoder;
template <class R>
bool TakeSlot(pb::Reader& r, Slot slot, R* out) {
  switch (slot) {
    case Slot::kNone: return r.Skip();
    case Slot::kEk: return Take(r, &out->ek);
    case Slot::kDk: return Take(r, &out->dk);
    case Slot::kHdr: return Take(r, &out->hdr);
    case Slot::kEs: return Take(r, &out->es);
    case Slot::kCt1: return Take(r, &out->ct1);
  }
  return false;
}

template <class R>
bool TakeCoder(pb::Reader& r, Coder coder, R* out) {
  switch (coder) {
    case Coder::kNone: return r.Skip();
    case Coder::kEncoder: return TakeMessage(r, &out->encoder);
    case Coder::kDecoder: return TakeMessage(r, &out->decoder);
  }
  return false;
}

// The `uc` message of state `out->state`.
template <class R>
bool DecodeUcInto(ByteView in, int depth, R* out) {
  const StoredLayout layout = LayoutOfStoredState(out->state);
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return r.ReadUint64(&out->epoch);
      case 2: return TakeMessage(r, &out->auth);
      case 3:
      case 4:
      case 5: return TakeSlot(r, layout.uc[r.field() - 3], out);
      default: return r.Skip();
    }
  });
}

// One state's message (the value of one-of field `out->state`).
template <class R>
bool DecodeStateInto(ByteView in, int depth, R* out) {
  const StoredLayout layout = LayoutOfStoredState(out->state);
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1:
        return pb::ReadEmbedded(r, [out](ByteView body, int inner) {
          return DecodeUcInto(body, inner, out);
        });
      case 2: return TakeCoder(r, layout.field2, out);
      case 3: return TakeCoder(r, layout.field3, out);
      default: return r.Skip();
    }
  });
}

template <class S, class P, class L>
bool DecodeInto(ByteView in, int depth, BasicV1StateRecord<S, P, L>* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    const uint32_t field = r.field();
    if (field == 0 || field > kStoredStates) {
      return r.Skip();
    }
    // A one-of member merges with an earlier occurrence of itself and
    // replaces one of another member.
    if (out->state != field) {
      *out = BasicV1StateRecord<S, P, L>{};
      out->state = field;
    }
    return pb::ReadEmbedded(r, [out](ByteView body, int inner) {
      return DecodeStateInto(body, inner, out);
    });
  });
}

template <class Inner>
bool DecodeInto(ByteView in, int depth,
                BasicPqRatchetStateRecord<Inner>* out) {
  return pb::ReadFields(in, depth, [&](pb::Reader& r) {
    switch (r.field()) {
      case 1: return TakeMessage(r, &out->version_negotiation);
      case 2: return TakeMessage(r, &out->chain);
      case 3: return TakeMessage(r, &out->inner);
      default: return r.Skip();
    }
  });
}

template <class M>
bool TakeMessage(pb::Reader& r, M* out) {
  return pb::ReadEmbedded(r, [out](ByteView body, int depth) {
    return DecodeInto(body, depth, out);
  });
}

// Writers, field by field in ascending order.

template <class M>
void WriteMessage(Writer& w, uint32_t field, const M& m);

void Write(Writer& w, const ChainParamsRecord& p) {
  w.Uint32(1, p.max_jump);
  w.Uint32(2, p.max_ooo_keys);
}

void Write(Writer& w, const VersionNegotiationRecord& v) {
  w.Bytes(1, v.auth_key);
  w.Uint64(2, v.direction);
  w.Uint64(3, v.min_version);
  if (v.chain_params) WriteMessage(w, 4, *v.chain_params);
}

void Write(Writer& w, const EpochDirectionRecord& d) {
  w.Uint32(1, d.ctr);
  w.Bytes(2, d.next);
  w.Bytes(3, d.prev);
}

void Write(Writer& w, const EpochRecord& e) {
  if (e.send) WriteMessage(w, 1, *e.send);
  if (e.recv) WriteMessage(w, 2, *e.recv);
}

void Write(Writer& w, const ChainRecord& c) {
  w.Uint64(1, c.direction);
  w.Uint64(2, c.current_epoch);
  for (const EpochRecord& e : c.links) WriteMessage(w, 3, e);
  w.Bytes(4, c.next_root);
  w.Uint64(5, c.send_epoch);
  if (c.params) WriteMessage(w, 6, *c.params);
}

template <class Secret>
void Write(Writer& w, const BasicAuthenticatorRecord<Secret>& a) {
  w.Bytes(1, a.root_key);
  w.Bytes(2, a.mac_key);
}

template <class Lanes>
void Write(Writer& w, const BasicEncoderRecord<Lanes>& e) {
  w.Uint32(1, e.idx);
  for (const auto& b : e.pts) w.BytesPresent(2, b);
  for (const auto& b : e.polys) w.BytesPresent(3, b);
}

template <class Lanes>
void Write(Writer& w, const BasicDecoderRecord<Lanes>& d) {
  w.Uint32(1, d.pts_needed);
  w.Uint32(2, d.polys);
  for (const auto& b : d.pts) w.BytesPresent(3, b);
  w.Bool(4, d.is_complete);
}

template <class R>
void WriteSlot(Writer& w, uint32_t field, Slot slot, const R& s) {
  switch (slot) {
    case Slot::kNone: return;
    case Slot::kEk: return w.Bytes(field, s.ek);
    case Slot::kDk: return w.Bytes(field, s.dk);
    case Slot::kHdr: return w.Bytes(field, s.hdr);
    case Slot::kEs: return w.Bytes(field, s.es);
    case Slot::kCt1: return w.Bytes(field, s.ct1);
  }
}

template <class R>
void WriteCoder(Writer& w, uint32_t field, Coder coder, const R& s) {
  switch (coder) {
    case Coder::kNone: return;
    case Coder::kEncoder:
      if (s.encoder) WriteMessage(w, field, *s.encoder);
      return;
    case Coder::kDecoder:
      if (s.decoder) WriteMessage(w, field, *s.decoder);
      return;
  }
}

template <class S, class P, class L>
void Write(Writer& w, const BasicV1StateRecord<S, P, L>& s) {
  if (s.state == 0 || s.state > kStoredStates) {
    return;  // no member of the one-of is set
  }
  const StoredLayout layout = LayoutOfStoredState(s.state);
  const size_t state_at = w.BeginMessage(s.state);
  const size_t uc_at = w.BeginMessage(1);
  w.Uint64(1, s.epoch);
  if (s.auth) WriteMessage(w, 2, *s.auth);
  for (uint32_t i = 0; i < 3; i++) WriteSlot(w, 3 + i, layout.uc[i], s);
  w.EndMessage(uc_at);
  WriteCoder(w, 2, layout.field2, s);
  WriteCoder(w, 3, layout.field3, s);
  w.EndMessage(state_at);
}

template <class M>
void WriteMessage(Writer& w, uint32_t field, const M& m) {
  const size_t at = w.BeginMessage(field);
  Write(w, m);
  w.EndMessage(at);
}

template <class Inner>
bool DecodeRecord(ByteView in, BasicPqRatchetStateRecord<Inner>* out) {
  BasicPqRatchetStateRecord<Inner> value;
  if (!DecodeInto(in, 0, &value)) return false;
  *out = std::move(value);
  return true;
}

}  // namespace

bool Decode(ByteView in, PqRatchetStateRecord* out) {
  return DecodeRecord(in, out);
}

bool Decode(ByteView in, PqRatchetStateView* out) {
  return DecodeRecord(in, out);
}

SecretBytes Encode(const PqRatchetStateRecord& state) {
  return proto::pb::EncodeMeasured([&](Writer& w) {
    if (state.version_negotiation) {
      WriteVersionNegotiation(w, *state.version_negotiation);
    }
    if (state.chain) WriteChain(w, *state.chain);
    if (state.inner) WriteMessage(w, 3, *state.inner);
  });
}

void WriteVersionNegotiation(StateWriter& w, const VersionNegotiationRecord& v) {
  WriteMessage(w, 1, v);
}

void WriteChain(StateWriter& w, const ChainRecord& chain) {
  WriteMessage(w, 2, chain);
}

}  // namespace velmo::pq
