/*
 * Gives each stored record of the post-quantum ratchet one field list, used both by the reading
 * walk (through whatever action `A` it is given) and by the writer, and builds Decode, DecodeField
 * and Encode on top of them. Reading dispatches each field number to a member of the record;
 * unknown numbers are skipped. The exchange state's one-of, its message and its `uc` message are
 * all read into one flat record. There, the one-of number stored in `state` selects, through
 * LayoutOfStoredState, what fields 3 to 5 of `uc` and fields 2 and 3 of the state message hold.
 * Writers emit fields in ascending order.
 */
#include "protocol/pq/records.h"

#include <array>

#include "protocol/pq/exchange.h"
#include "protocol/protobuf.h"
#include "protocol/record_walk.h"

namespace velmo::pq {
namespace {

// The exchange state's one-of member and its `uc` message are not
// structures of their own: their fields land in the V1State record. These
// name their field lists.
template <class R>
struct StateMessageOf {};
// A tag type only: its Fields specialisation below reads the `uc` fields straight into the record
// R, not into a structure of its own.
template <class R>
struct UcOf {};

}  // namespace
}  // namespace velmo::pq

// Each message's fields, once: the walk that reads them (merging repeated
// messages, skipping unknown fields) and the writer, in ascending order.
namespace velmo::proto::pb {

using pq::ChainParamsRecord;
using pq::ChainRecord;
using pq::EpochDirectionRecord;
using pq::EpochRecord;
using pq::Slot;
using pq::StoredCoder;
using pq::VersionNegotiationRecord;

// A chain keeps two or three epochs.
template <>
constexpr size_t kExpectedRepeats<EpochRecord> = 3;

template <>
struct Fields<ChainParamsRecord> {
  template <class A>
  static bool Field(Reader& r, A& a) {
    switch (r.field()) {
      case 1: return a.Scalar(r, &ChainParamsRecord::max_jump);
      case 2: return a.Scalar(r, &ChainParamsRecord::max_ooo_keys);
      default: return r.Skip();
    }
  }
  template <class W>
  static void Write(W& w, const ChainParamsRecord& p) {
    w.Uint32(1, p.max_jump);
    w.Uint32(2, p.max_ooo_keys);
  }
};

template <>
struct Fields<VersionNegotiationRecord> {
  using V = VersionNegotiationRecord;
  template <class A>
  static bool Field(Reader& r, A& a) {
    switch (r.field()) {
      case 1: return a.Bytes(r, &V::auth_key);
      case 2: return a.Scalar(r, &V::direction);
      case 3: return a.Scalar(r, &V::min_version);
      case 4: return a.Message(r, &V::chain_params);
      default: return r.Skip();
    }
  }
  template <class W>
  static void Write(W& w, const V& v) {
    w.Bytes(1, v.auth_key);
    w.Uint64(2, v.direction);
    w.Uint64(3, v.min_version);
    // Written only when present, so an absent message and one with both fields zero stay distinct
    // when read back.
    if (v.chain_params) WriteMessage(w, 4, *v.chain_params);
  }
};

template <>
struct Fields<EpochDirectionRecord> {
  using D = EpochDirectionRecord;
  template <class A>
  static bool Field(Reader& r, A& a) {
    switch (r.field()) {
      case 1: return a.Scalar(r, &D::ctr);
      case 2: return a.Bytes(r, &D::next);
      case 3: return a.Bytes(r, &D::prev);
      default: return r.Skip();
    }
  }
  template <class W>
  static void Write(W& w, const D& d) {
    w.Uint32(1, d.ctr);
    w.Bytes(2, d.next);
    w.Bytes(3, d.prev);
  }
};

template <>
struct Fields<EpochRecord> {
  template <class A>
  static bool Field(Reader& r, A& a) {
    switch (r.field()) {
      case 1: return a.Message(r, &EpochRecord::send);
      case 2: return a.Message(r, &EpochRecord::recv);
      default: return r.Skip();
    }
  }
  template <class W>
  static void Write(W& w, const EpochRecord& e) {
    // Each direction is optional and written only when present; a retired direction keeps its
    // message with an empty `next`.
    if (e.send) WriteMessage(w, 1, *e.send);
    if (e.recv) WriteMessage(w, 2, *e.recv);
  }
};

template <>
struct Fields<ChainRecord> {
  using C = ChainRecord;
  template <class A>
  static bool Field(Reader& r, A& a) {
    switch (r.field()) {
      case 1: return a.Scalar(r, &C::direction);
      case 2: return a.Scalar(r, &C::current_epoch);
      case 3: return a.Message(r, &C::links);
      case 4: return a.Bytes(r, &C::next_root);
      case 5: return a.Scalar(r, &C::send_epoch);
      case 6: return a.Message(r, &C::params);
      default: return r.Skip();
    }
  }
  template <class W>
  static void Write(W& w, const C& c) {
    w.Uint64(1, c.direction);
    w.Uint64(2, c.current_epoch);
    // Each epoch becomes its own occurrence of field 3, in the vector's order (oldest first), so
    // reading them back in sequence restores that order.
    for (const EpochRecord& e : c.links) WriteMessage(w, 3, e);
    w.Bytes(4, c.next_root);
    w.Uint64(5, c.send_epoch);
    if (c.params) WriteMessage(w, 6, *c.params);
  }
};

template <class Secret>
struct Fields<pq::BasicAuthenticatorRecord<Secret>> {
  using T = pq::BasicAuthenticatorRecord<Secret>;
  template <class A>
  static bool Field(Reader& r, A& a) {
    switch (r.field()) {
      case 1: return a.Bytes(r, &T::root_key);
      case 2: return a.Bytes(r, &T::mac_key);
      default: return r.Skip();
    }
  }
  template <class W>
  static void Write(W& w, const T& t) {
    w.Bytes(1, t.root_key);
    w.Bytes(2, t.mac_key);
  }
};

template <class Lanes>
struct Fields<pq::BasicEncoderRecord<Lanes>> {
  using E = pq::BasicEncoderRecord<Lanes>;
  template <class A>
  static bool Field(Reader& r, A& a) {
    switch (r.field()) {
      case 1: return a.Scalar(r, &E::idx);
      case 2: return a.Bytes(r, &E::pts);
      case 3: return a.Bytes(r, &E::polys);
      default: return r.Skip();
    }
  }
  template <class W>
  static void Write(W& w, const E& e) {
    w.Uint32(1, e.idx);
    // Every lane is its own occurrence of field 2 (or 3 for polys), so the number of occurrences
    // read back is the lane count that loading later requires to be 16.
    for (const auto& b : e.pts) w.BytesPresent(2, b);
    for (const auto& b : e.polys) w.BytesPresent(3, b);
  }
};

template <class Lanes>
struct Fields<pq::BasicDecoderRecord<Lanes>> {
  using D = pq::BasicDecoderRecord<Lanes>;
  template <class A>
  static bool Field(Reader& r, A& a) {
    switch (r.field()) {
      case 1: return a.Scalar(r, &D::pts_needed);
      case 2: return a.Scalar(r, &D::polys);
      case 3: return a.Bytes(r, &D::pts);
      case 4: return a.Scalar(r, &D::is_complete);
      default: return r.Skip();
    }
  }
  template <class W>
  static void Write(W& w, const D& d) {
    w.Uint32(1, d.pts_needed);
    w.Uint32(2, d.polys);
    for (const auto& b : d.pts) w.BytesPresent(3, b);
    w.Bool(4, d.is_complete);
  }
};

// Which byte string or coder a field of the stored state holds depends on
// the state (its layout, exchange.h).
template <class R, class A>
bool WalkSlot(Reader& r, A& a, Slot slot) {
  // kNone means this state keeps nothing under the field number, so the field is skipped like an
  // unknown one.
  switch (slot) {
    case Slot::kNone: return r.Skip();
    case Slot::kEk: return a.Bytes(r, &R::ek);
    case Slot::kDk: return a.Bytes(r, &R::dk);
    case Slot::kHdr: return a.Bytes(r, &R::hdr);
    case Slot::kEs: return a.Bytes(r, &R::es);
    case Slot::kCt1: return a.Bytes(r, &R::ct1);
  }
  // Reached only for a Slot outside the enum; it reports the field as unreadable.
  return false;
}

template <class R, class A>
bool WalkCoder(Reader& r, A& a, StoredCoder coder) {
  switch (coder) {
    case StoredCoder::kNone: return r.Skip();
    case StoredCoder::kEncoder: return a.Message(r, &R::encoder);
    case StoredCoder::kDecoder: return a.Message(r, &R::decoder);
  }
  return false;
}

template <class R, class W>
void WriteSlot(W& w, uint32_t field, Slot slot, const R& s) {
  // `field` is 3, 4 or 5 of `uc`; a kNone slot writes nothing, mirroring WalkSlot's skip.
  switch (slot) {
    case Slot::kNone: return;
    case Slot::kEk: return w.Bytes(field, s.ek);
    case Slot::kDk: return w.Bytes(field, s.dk);
    case Slot::kHdr: return w.Bytes(field, s.hdr);
    case Slot::kEs: return w.Bytes(field, s.es);
    case Slot::kCt1: return w.Bytes(field, s.ct1);
  }
}

template <class R, class W>
void WriteCoder(W& w, uint32_t field, StoredCoder coder, const R& s) {
  switch (coder) {
    case StoredCoder::kNone: return;
    case StoredCoder::kEncoder:
      // A coder the layout names but the record lacks writes nothing; the layout alone does not
      // force the field out.
      if (s.encoder) WriteMessage(w, field, *s.encoder);
      return;
    case StoredCoder::kDecoder:
      if (s.decoder) WriteMessage(w, field, *s.decoder);
      return;
  }
}

// The `uc` message of the state the record holds.
template <class R>
struct Fields<pq::UcOf<R>> {
  template <class A>
  static bool Field(Reader& r, A& a) {
    switch (r.field()) {
      case 1: return a.Scalar(r, &R::epoch);
      case 2: return a.Message(r, &R::auth);
      case 3:
      case 4:
      case 5: {
        // Relies on `state` having been set by the one-of step before this message was entered.
        // Example: for field 4 the slot is layout.uc[1], and a kDk slot there reads the bytes into
        // dk.
        const pq::StoredLayout layout = pq::LayoutOfStoredState(a.out->state);
        return WalkSlot<R>(r, a, layout.uc[r.field() - 3]);
      }
      default: return r.Skip();
    }
  }
};

// One state's message: the value of the one-of member the record holds.
template <class R>
struct Fields<pq::StateMessageOf<R>> {
  template <class A>
  static bool Field(Reader& r, A& a) {
    // Field 1 is walked as UcOf over the same record R, so `uc`'s members land beside the coders
    // rather than in a nested structure.
    const pq::StoredLayout layout = pq::LayoutOfStoredState(a.out->state);
    switch (r.field()) {
      case 1: return a.template Embedded<pq::UcOf<R>>(r);
      case 2: return WalkCoder<R>(r, a, layout.field2);
      case 3: return WalkCoder<R>(r, a, layout.field3);
      default: return r.Skip();
    }
  }
};

template <class S, class P, class L>
struct Fields<pq::BasicV1StateRecord<S, P, L>> {
  using R = pq::BasicV1StateRecord<S, P, L>;
  template <class A>
  static bool Field(Reader& r, A& a) {
    const uint32_t field = r.field();
    // Only numbers 1 to kStoredStates (11) are one-of members; any other top-level field is
    // skipped and leaves `state` as it was.
    if (field == 0 || field > pq::kStoredStates) {
      return r.Skip();
    }
    // A one-of member merges with an earlier occurrence of itself and
    // replaces one of another member.
    a.OneOf(&R::state, field);
    // The OneOf step must come before this walk, because the nested field lookups read the new
    // `state` to pick their slots and coders.
    return a.template Embedded<pq::StateMessageOf<R>>(r);
  }
  template <class W>
  static void Write(W& w, const R& s) {
    // State 0 (the default record) has no member set, so nothing is written, just as reading such
    // bytes would set nothing.
    if (s.state == 0 || s.state > pq::kStoredStates) {
      return;  // no member of the one-of is set
    }
    const pq::StoredLayout layout = pq::LayoutOfStoredState(s.state);
    // The state message encloses `uc` (field 1) and then the coders (fields 2 and 3); each Begin
    // is closed by its matching End in reverse order.
    const size_t state_at = w.BeginMessage(s.state);
    const size_t uc_at = w.BeginMessage(1);
    w.Uint64(1, s.epoch);
    if (s.auth) WriteMessage(w, 2, *s.auth);
    // i = 0, 1, 2 writes fields 3, 4, 5 with the layout's slot for each, mirroring the reader's
    // `r.field() - 3` index.
    for (uint32_t i = 0; i < 3; i++) WriteSlot(w, 3 + i, layout.uc[i], s);
    w.EndMessage(uc_at);
    WriteCoder(w, 2, layout.field2, s);
    WriteCoder(w, 3, layout.field3, s);
    w.EndMessage(state_at);
  }
};

// Only a reader is given here; Encode writes the three top-level fields itself.
template <class Inner>
struct Fields<pq::BasicPqRatchetStateRecord<Inner>> {
  using T = pq::BasicPqRatchetStateRecord<Inner>;
  template <class A>
  static bool Field(Reader& r, A& a) {
    switch (r.field()) {
      case 1: return a.Message(r, &T::version_negotiation);
      case 2: return a.Message(r, &T::chain);
      case 3: return a.Message(r, &T::inner);
      default: return r.Skip();
    }
  }
};

}  // namespace velmo::proto::pb

namespace velmo::pq {
namespace {

namespace pb = proto::pb;
using Writer = StateWriter;

}  // namespace

// The owning form copies what it reads into its own buffers.
bool Decode(ByteView in, PqRatchetStateRecord* out) {
  return pb::DecodeTop(in, out);
}

// The viewing form's byte strings and lanes point into `in`, which must stay alive and unchanged
// while the view is used.
bool Decode(ByteView in, PqRatchetStateView* out) {
  return pb::DecodeTop(in, out);
}

namespace {

// The value of a top-level field lies one level down.
template <class M>
bool DecodeTopField(ByteView value, M* out) {
  *out = M{};
  // Store fills *out, which was reset just above, so nothing left from an earlier use merges into
  // the result; depth 1 is passed because this value sits inside a top-level field.
  pb::Store<M> act{out};
  return pb::Walk<M>(value, 1, act);
}

}  // namespace

// Reads field 1's value alone, for callers that take the state field by field.
bool DecodeField(ByteView value, VersionNegotiationRecord* out) {
  return DecodeTopField(value, out);
}

bool DecodeField(ByteView value, ChainRecord* out) {
  return DecodeTopField(value, out);
}

// Writes fields 1, 2 and 3 in that order and skips each absent one, so a record with none of them
// set makes the lambda write nothing.
SecretBytes Encode(const PqRatchetStateRecord& state) {
  return proto::pb::EncodeMeasured([&](Writer& w) {
    if (state.version_negotiation) {
      WriteVersionNegotiation(w, *state.version_negotiation);
    }
    if (state.chain) WriteChain(w, *state.chain);
    if (state.inner) pb::WriteMessage(w, 3, *state.inner);
  });
}

// Shared with the working-state writers so that field numbers 1 and 2 of `PqRatchetState` are
// fixed in one place.
void WriteVersionNegotiation(StateWriter& w,
                             const VersionNegotiationRecord& v) {
  pb::WriteMessage(w, 1, v);
}

void WriteChain(StateWriter& w, const ChainRecord& chain) {
  pb::WriteMessage(w, 2, chain);
}

}  // namespace velmo::pq
