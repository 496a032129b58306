/*
 * Gives each record kind its one list of fields, and builds decoding, checking and encoding on
 * those lists. A session record is decoded with Store. Archived states, the post-quantum state and
 * receiving chains kept encoded stay views of the input, and each Decode overload then settles who
 * owns those bytes: one shared copy, the caller's owner, or owned copies. The layout-noting Decode
 * records where the current state's fields lie, so EncodeEditedInto can copy untouched embedded
 * messages and the archived run as they stand. Every encoder writes twice: once to measure, then
 * into the room the caller gives for that size.
 */
#include "protocol/records.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "protocol/protobuf.h"
#include "protocol/record_walk.h"

namespace velmo::proto {

// Each record kind's fields, once: the walk that decodes and checks them
// and the writer, in ascending field order.

template <>
constexpr size_t pb::kExpectedRepeats<Chain> = kMaxReceiverChains + 1;

template <>
struct pb::Fields<ChainKey> {
  template <class A>
  [[gnu::always_inline]] static bool Field(pb::Reader& r, A& a) {
    switch (r.field()) {
      case 1: return a.Scalar(r, &ChainKey::index);
      case 2: return a.Bytes(r, &ChainKey::key);
      default: return a.Unknown(r);
    }
  }
  template <class W>
  static void Write(W& w, const ChainKey& k) {
    w.Uint32(1, k.index);
    w.Bytes(2, k.key);
  }
  // Accepts only field 1 as a shortest, nonzero 32-bit varint, then field 2 as a byte string of 1
  // to 127 bytes, each optional and nothing after. For example 08 05 12 20 followed by 32 key
  // bytes passes. A key of 128 bytes or more has a two-byte length, fails here, and is walked
  // field by field instead.
  static bool IsWritersForm(ByteView body, int) {
    pb::walk_detail::WritersForm f(body);
    return f.Uint32(1) && f.Bytes(2) && f.done();
  }
};

template <>
struct pb::Fields<MessageKey> {
  template <class A>
  [[gnu::always_inline]] static bool Field(pb::Reader& r, A& a) {
    switch (r.field()) {
      case 1: return a.Scalar(r, &MessageKey::index);
      case 2: return a.Bytes(r, &MessageKey::cipher_key);
      case 3: return a.Bytes(r, &MessageKey::mac_key);
      case 4: return a.Bytes(r, &MessageKey::iv);
      case 5: return a.Bytes(r, &MessageKey::seed);
      default: return a.Unknown(r);
    }
  }
  template <class W>
  static void Write(W& w, const MessageKey& k) {
    w.Uint32(1, k.index);
    w.Bytes(2, k.cipher_key);
    w.Bytes(3, k.mac_key);
    w.Bytes(4, k.iv);
    w.Bytes(5, k.seed);
  }
  // The same test for a message key: every string present must be 1 to 127 bytes, so a single
  // longer one sends the whole entry to the full walk.
  static bool IsWritersForm(ByteView body, int) {
    pb::walk_detail::WritersForm f(body);
    return f.Uint32(1) && f.Bytes(2) && f.Bytes(3) && f.Bytes(4) &&
           f.Bytes(5) && f.done();
  }
};

template <>
struct pb::Fields<Chain> {
  template <class A>
  [[gnu::always_inline]] static bool Field(pb::Reader& r, A& a) {
    switch (r.field()) {
      case 1: return a.Bytes(r, &Chain::sender_ratchet_key);
      case 2: return a.Bytes(r, &Chain::sender_ratchet_key_private);
      // Each occurrence merges into the same chain key, since Store's Target reuses an engaged
      // optional.
      case 3: return a.Message(r, &Chain::chain_key);
      // Each occurrence appends one message key.
      case 4: return a.Message(r, &Chain::message_keys);
      default: return a.Unknown(r);
    }
  }
  template <class W>
  static void Write(W& w, const Chain& c) {
    w.Bytes(1, c.sender_ratchet_key);
    w.Bytes(2, c.sender_ratchet_key_private);
    if (c.chain_key) pb::WriteMessage(w, 3, *c.chain_key);
    for (const MessageKey& k : c.message_keys) pb::WriteMessage(w, 4, k);
  }
  static bool IsWritersForm(ByteView body, int depth) {
    // Its embedded messages are one level deeper, which must be allowed.
    if (depth + 1 > pb::kMaxDepth) return false;
    pb::walk_detail::WritersForm f(body);
    // Field 3 may occur at most once and field 4 only as one unbroken run. A chain whose message
    // keys are split by another field fails here and is walked in full.
    return f.Bytes(1) && f.Bytes(2) && f.Messages(3, false, [&](ByteView v) {
      return pb::Fields<ChainKey>::IsWritersForm(v, depth + 1);
    }) && f.Messages(4, true, [&](ByteView v) {
      return pb::Fields<MessageKey>::IsWritersForm(v, depth + 1);
    }) && f.done();
  }
};

template <>
struct pb::Fields<PendingPreKey> {
  template <class A>
  [[gnu::always_inline]] static bool Field(pb::Reader& r, A& a) {
    switch (r.field()) {
      case 1: return a.Scalar(r, &PendingPreKey::pre_key_id);
      case 2: return a.Bytes(r, &PendingPreKey::base_key);
      case 3: return a.Scalar(r, &PendingPreKey::signed_pre_key_id);
      case 4: return a.Scalar(r, &PendingPreKey::timestamp);
      default: return a.Unknown(r);
    }
  }
  template <class W>
  static void Write(W& w, const PendingPreKey& p) {
    // A pre-key id with presence is written even when zero; one that is absent writes nothing.
    if (p.pre_key_id) w.Uint32Present(1, *p.pre_key_id);
    w.Bytes(2, p.base_key);
    w.Int32(3, p.signed_pre_key_id);
    w.Uint64(4, p.timestamp);
  }
};

template <>
struct pb::Fields<PendingKyberPreKey> {
  template <class A>
  [[gnu::always_inline]] static bool Field(pb::Reader& r, A& a) {
    switch (r.field()) {
      case 1: return a.Scalar(r, &PendingKyberPreKey::pre_key_id);
      case 2: return a.Bytes(r, &PendingKyberPreKey::ciphertext);
      default: return a.Unknown(r);
    }
  }
  template <class W>
  static void Write(W& w, const PendingKyberPreKey& p) {
    w.Uint32(1, p.pre_key_id);
    w.Bytes(2, p.ciphertext);
  }
};

namespace {

// Shared bytes as a byte string field; pending bytes are written where the
// field's value goes, with no buffer of their own.
template <class W>
void WriteShared(W& w, uint32_t field, const SharedBytes& bytes) {
  const PendingBytes* pending = bytes.pending();
  // A plain view goes through the ordinary byte-string writer.
  if (pending == nullptr) return w.Bytes(field, bytes.view());
  // Pending bytes of size zero write nothing, so an empty pending state leaves the field out.
  if (const size_t n = pending->size(); n != 0) {
    w.BytesPresentWith(field, n,
                       [pending](uint8_t* out) { pending->WriteTo(out); });
  }
}

}  // namespace

template <>
struct pb::Fields<SessionStructure> {
  using S = SessionStructure;
  template <class A>
  [[gnu::always_inline]] static bool Field(pb::Reader& r, A& a) {
    // Fields 8 and 12 are not listed, so they are skipped as unknown and never kept.
    switch (r.field()) {
      case 1: return a.Scalar(r, &S::session_version);
      case 2: return a.Bytes(r, &S::local_identity_public);
      case 3: return a.Bytes(r, &S::remote_identity_public);
      case 4: return a.Bytes(r, &S::root_key);
      case 5: return a.Scalar(r, &S::previous_counter);
      case 6: return a.Message(r, &S::sender_chain);
      case 7: return a.Message(r, &S::receiver_chains);
      case 9: return a.Message(r, &S::pending_pre_key);
      case 10: return a.Scalar(r, &S::remote_registration_id);
      case 11: return a.Scalar(r, &S::local_registration_id);
      case 13: return a.Bytes(r, &S::alice_base_key);
      case 14: return a.Message(r, &S::pending_kyber_pre_key);
      // Viewed in the input, like archived states (see Decode below).
      case 15: return a.Bytes(r, &S::pq_ratchet_state);
      default: return a.Unknown(r);
    }
  }
  template <class W>
  static void Write(W& w, const SessionStructure& s) {
    // Fields are written in ascending order. The layout check and EncodeEditedInto both rely on
    // field f's bytes coming right after those of every lower field.
    for (uint32_t f = 1; f <= kLastField; f++) WriteField(w, s, f);
  }
  static constexpr uint32_t kLastField = 15;
  // Field `f` alone, as Write writes it (nothing when absent).
  template <class W>
  static void WriteField(W& w, const SessionStructure& s, uint32_t f) {
    switch (f) {
      case 1: return w.Uint32(1, s.session_version);
      case 2: return w.Bytes(2, s.local_identity_public);
      case 3: return w.Bytes(3, s.remote_identity_public);
      case 4: return w.Bytes(4, s.root_key);
      case 5: return w.Uint32(5, s.previous_counter);
      case 6:
        if (s.sender_chain) pb::WriteMessage(w, 6, *s.sender_chain);
        return;
      case 7:
        // Chains no step asked for are copied as they were read, when they
        // stand in exactly the bytes this would write.
        for (size_t i = 0; i < s.receiver_chains.size(); i++) {
          // Only entries still encoded and judged copyable when read are copied. A chain that was
          // decoded may have changed, so it is written from its value.
          if (const ByteView* kept = s.receiver_chains.CopyableEntry(i)) {
            w.BytesPresent(7, *kept);
          } else {
            pb::WriteMessage(w, 7, s.receiver_chains[i]);
          }
        }
        return;
      case 9:
        if (s.pending_pre_key) pb::WriteMessage(w, 9, *s.pending_pre_key);
        return;
      case 10: return w.Uint32(10, s.remote_registration_id);
      case 11: return w.Uint32(11, s.local_registration_id);
      case 13: return w.Bytes(13, s.alice_base_key);
      case 14:
        if (s.pending_kyber_pre_key) {
          pb::WriteMessage(w, 14, *s.pending_kyber_pre_key);
        }
        return;
      case 15: return WriteShared(w, 15, s.pq_ratchet_state);
      // Numbers 8 and 12 have no member, so they write nothing.
      default: return;
    }
  }
};

template <>
struct pb::Fields<RecordStructure> {
  template <class A>
  [[gnu::always_inline]] static bool Field(pb::Reader& r, A& a) {
    switch (r.field()) {
      case 1: return a.Message(r, &RecordStructure::current_session);
      // Views of the input for now; whoever decodes the record decides who
      // owns the bytes (see Decode below).
      case 2: return a.Bytes(r, &RecordStructure::previous_sessions);
      default: return a.Unknown(r);
    }
  }
  template <class W>
  static void Write(W& w, const RecordStructure& r) {
    if (r.current_session) pb::WriteMessage(w, 1, *r.current_session);
    // Archived entries are written as stored, empty ones included: each is
    // a serialized state in its own right.
    for (const SharedBytes& s : r.previous_sessions) w.BytesPresent(2, s);
  }
};

template <>
struct pb::Fields<PreKeyRecordStructure> {
  using P = PreKeyRecordStructure;
  template <class A>
  [[gnu::always_inline]] static bool Field(pb::Reader& r, A& a) {
    switch (r.field()) {
      case 1: return a.Scalar(r, &P::id);
      case 2: return a.Bytes(r, &P::public_key);
      case 3: return a.Bytes(r, &P::private_key);
      default: return a.Unknown(r);
    }
  }
  template <class W>
  static void Write(W& w, const P& p) {
    w.Uint32(1, p.id);
    w.Bytes(2, p.public_key);
    w.Bytes(3, p.private_key);
  }
};

template <>
struct pb::Fields<SignedPreKeyRecordStructure> {
  using P = SignedPreKeyRecordStructure;
  template <class A>
  [[gnu::always_inline]] static bool Field(pb::Reader& r, A& a) {
    switch (r.field()) {
      case 1: return a.Scalar(r, &P::id);
      case 2: return a.Bytes(r, &P::public_key);
      case 3: return a.Bytes(r, &P::private_key);
      case 4: return a.Bytes(r, &P::signature);
      case 5: return a.Fixed64(r, &P::timestamp);
      default: return a.Unknown(r);
    }
  }
  template <class W>
  static void Write(W& w, const P& p) {
    w.Uint32(1, p.id);
    w.Bytes(2, p.public_key);
    w.Bytes(3, p.private_key);
    w.Bytes(4, p.signature);
    w.Fixed64(5, p.timestamp);
  }
};

template <>
struct pb::Fields<IdentityKeyPairStructure> {
  using P = IdentityKeyPairStructure;
  template <class A>
  [[gnu::always_inline]] static bool Field(pb::Reader& r, A& a) {
    switch (r.field()) {
      case 1: return a.Bytes(r, &P::public_key);
      case 2: return a.Bytes(r, &P::private_key);
      default: return a.Unknown(r);
    }
  }
  template <class W>
  static void Write(W& w, const P& p) {
    w.Bytes(1, p.public_key);
    w.Bytes(2, p.private_key);
  }
};

namespace {

// Decodes a chain that was checked when it was kept: failing here would
// mean the check and the decoder disagree.
void DecodeChecked(ByteView entry, int depth, Chain* out) {
  // Decodes on top of whatever *out holds, so `out` should be a fresh chain.
  pb::Store<Chain> act{out};
  if (!pb::Walk<Chain>(entry, depth, act)) {
    throw std::logic_error(
        "a receiving chain checked when kept failed to decode");
  }
}

}  // namespace

void ReceivingChains::DecodeAt(size_t i) const {
  Kept& kept = KeptAt(i);
  // chains_ must already hold slot i, which DecodeAll makes sure of by calling Spread before it
  // decodes anything.
  DecodeChecked(kept.bytes, kept.depth, &chains_[i]);
  kept.pending = false;
  // Once the last kept entry is decoded, no view into the shared input is read again, so the hold
  // on it is dropped.
  if (--pending_ == 0) owner_.reset();
}

void ReceivingChains::DecodeAll() const {
  if (pending_ == 0) return;
  // Reserving once for at least the expected count keeps chains from being moved as the list
  // grows.
  chains_.reserve(std::max(size(), pb::kExpectedRepeats<Chain>));
  Spread();
  // Stops as soon as pending_ reaches zero, so decoded entries after the last pending one are not
  // visited.
  for (size_t i = 0; i < kept_ && pending_ != 0; i++) {
    if (KeptAt(i).pending) DecodeAt(i);
  }
}

size_t ReceivingChains::Checked(size_t i) const {
  if (i >= size()) throw std::out_of_range("no such receiving chain");
  return i;
}

void ReceivingChains::pop_back() {
  Spread();
  // Only when the last chain is itself a kept one does its kept record go as well. Records past
  // kInline live in more_, so removing index kept_ - 1 at or beyond kInline pops more_.
  if (kept_ == chains_.size()) {
    if (KeptAt(kept_ - 1).pending) pending_--;
    if (kept_ - 1 >= kInline) more_.pop_back();
    kept_--;
  }
  chains_.pop_back();
}

ReceivingChains::iterator ReceivingChains::erase(const_iterator at) {
  const size_t i = static_cast<size_t>(at - chains_.cbegin());
  RemoveAt(i);
  return chains_.begin() + static_cast<ptrdiff_t>(i);
}

void ReceivingChains::RemoveAt(size_t i) {
  Spread();
  if (i < kept_) {
    if (KeptAt(i).pending) pending_--;
    // Later records shift down one place so that record j still belongs to chain j. For example,
    // with kept_ = 3, removing 1 moves record 2 to slot 1 and leaves kept_ = 2.
    for (size_t j = i; j + 1 < kept_; j++) KeptAt(j) = KeptAt(j + 1);
    if (kept_ - 1 >= kInline) more_.pop_back();
    kept_--;
  }
  chains_.erase(chains_.cbegin() + static_cast<ptrdiff_t>(i));
}

void ReceivingChains::clear() {
  chains_.clear();
  more_.clear();
  kept_ = 0;
  pending_ = 0;
  owner_.reset();
}

void ReceivingChains::KeepEncoded(ByteView entry, int depth, bool copyable) {
  if (!chains_.empty()) {
    // Only a fresh list keeps entries encoded; after decoded ones the
    // entry is decoded now, so that entries 0 .. kept_ - 1 stay the kept.
    DecodeChecked(entry, depth, &chains_.emplace_back());
    return;
  }
  // A new entry starts pending. The first kInline records sit in the inline array and the rest in
  // more_.
  const Kept kept{entry, depth, true, copyable};
  if (kept_ < kInline) {
    inline_[kept_] = kept;
  } else {
    more_.push_back(kept);
  }
  kept_++;
  pending_++;
}

ByteView ReceivingChains::SenderRatchetKey(size_t i) const {
  if (i < kept_ && KeptAt(i).pending) {
    const Kept& kept = KeptAt(i);
    if (kept.copyable) {
      // In the writer's form the key is the first field, written once, and
      // left out when empty; a length past one byte is read below.
      const ByteView b = kept.bytes;
      if (b.empty() || b[0] != 0x0a) return {};
      // With a one-byte length the key is sliced in place, for example 0a 20 then 32 bytes gives
      // the 32 bytes at offset 2.
      if (b[1] < 0x80) return b.subspan(2, b[1]);
    }
    // Read as the decoder reads field 1: the last occurrence wins. The
    // entry was checked, so the field is a byte string wherever it stands.
    ByteView key;
    pb::Reader r(kept.bytes);
    while (r.Next()) {
      // A malformed field ends the scan with whatever key was last read; the check when kept rules
      // this out.
      if (r.field() == 1 ? !r.ReadBytes(&key) : !r.Skip()) break;
    }
    return key;
  }
  return Get(i).sender_ratchet_key.view();
}

const ByteView* ReceivingChains::CopyableEntry(size_t i) const {
  if (i >= kept_) return nullptr;
  const Kept& kept = KeptAt(i);
  // Decoded entries return null, so a caller writes them afresh.
  return kept.pending && kept.copyable ? &kept.bytes : nullptr;
}

void ReceivingChains::MoveViews(ByteView from,
                                std::shared_ptr<const SecretBytes> owner) {
  for (size_t i = 0; i < kept_; i++) {
    Kept& e = KeptAt(i);
    if (!e.pending) continue;
    // Each pending view must lie inside `from`, and *owner must hold the same bytes, so the same
    // offset finds the same entry there.
    const size_t offset = static_cast<size_t>(e.bytes.data() - from.data());
    e.bytes = ByteView(*owner).subspan(offset, e.bytes.size());
  }
  // Decoded entries no longer view the input, so only pending ones are moved; the owner is held
  // for them.
  owner_ = std::move(owner);
}

namespace {

template <class M>
bool StoreFields(ByteView in, M* out) {
  // Unlike DecodeTop, this decodes on top of *out even when the walk fails, so callers pass a
  // fresh local and move it out only on success.
  pb::Store<M> act{out};
  return pb::Walk<M>(in, 0, act);
}

template <class M>
void EncodeIntoTop(const M& m, const RoomFor& room_for) {
  // The first Write only measures. room_for(size) then supplies the buffer, Into aims the writer
  // at it, and the second Write fills it. Write must give the same bytes both times, or the size
  // check below reports it.
  pb::Writer<pb::RoomBuffer> w;
  pb::Fields<M>::Write(w, m);
  const size_t size = w.size();
  pb::RoomBuffer out(room_for(size));
  w.Into(&out);
  pb::Fields<M>::Write(w, m);
  if (out.size() != size) pb::RoomBuffer::WroteOtherThanMeasured();
}

template <class M>
SecretBytes EncodeTop(const M& m) {
  return pb::EncodeMeasured([&](auto& w) { pb::Fields<M>::Write(w, m); });
}

}  // namespace

namespace {

// A view of a freshly decoded record's input `in` is made to share
// `owner`, which holds the same bytes as `in`.
void Adopt(ByteView in,
           const std::shared_ptr<const SecretBytes>& owner,
           SharedBytes& bytes) {
  // `bytes` must view inside `in`; its offset there is reused inside *owner.
  size_t offset = static_cast<size_t>(bytes.data() - in.data());
  bytes = SharedBytes(owner, ByteView(*owner).subspan(offset, bytes.size()));
}

void AdoptViews(ByteView in,
                const std::shared_ptr<const SecretBytes>& owner,
                RecordStructure* record) {
  if (record->current_session) {
    // The chains still kept encoded are rebased onto the owner; decoded ones are left alone.
    record->current_session->receiver_chains.MoveViews(in, owner);
    SharedBytes& pq = record->current_session->pq_ratchet_state;
    if (pq.empty()) {
      pq = SharedBytes();  // possibly never read, so no view of `in`
    } else {
      Adopt(in, owner, pq);
    }
  }
  // Every archived entry is rebased, empty ones included, so each keeps its place.
  for (SharedBytes& archived : record->previous_sessions) {
    Adopt(in, owner, archived);
  }
}

// A state decoded from bytes that stay with the caller stops viewing them:
// it takes its own copy of the post-quantum state and decodes its receiving
// chains now.
void OwnViewedParts(SessionStructure& state) {
  if (state.receiver_chains.has_encoded()) state.receiver_chains.all();
  // A state that already has an owner keeps it; only a view without one is copied, and an empty
  // view becomes empty bytes with no buffer.
  if (!state.pq_ratchet_state.has_owner()) {
    const ByteView pq = state.pq_ratchet_state;
    state.pq_ratchet_state =
        pq.empty() ? SharedBytes()
                   : SharedBytes(SecretBytes(pq.begin(), pq.end()));
  }
}

}  // namespace

bool Decode(ByteView in, RecordStructure* out) {
  RecordStructure record;
  if (!StoreFields(in, &record)) return false;
  // With archived states the whole input is copied once and shared. Otherwise only the current
  // state views the input, and it takes its own copies instead. A record with neither keeps no
  // view.
  if (!record.previous_sessions.empty()) {
    // One copy of the input for all archived states and the current
    // post-quantum state.
    AdoptViews(in, std::make_shared<const SecretBytes>(in.begin(), in.end()),
               &record);
  } else if (record.current_session) {
    OwnViewedParts(*record.current_session);
  }
  *out = std::move(record);
  return true;
}

namespace {

// The views of a record just decoded from `in`, which lies inside `*owner`
// or outlives the record, are made to share `owner`.
void ShareViews(const std::shared_ptr<const SecretBytes>& owner,
                RecordStructure& record) {
  auto share = [&](SharedBytes& bytes) {
    // An empty post-quantum state holds no owner; any other view keeps `owner` alive.
    bytes = bytes.empty() ? SharedBytes() : SharedBytes(owner, bytes.view());
  };
  if (record.current_session) {
    share(record.current_session->pq_ratchet_state);
    record.current_session->receiver_chains.ShareOwner(owner);
  }
  for (SharedBytes& archived : record.previous_sessions) {
    // Archived entries keep their place even when empty.
    archived = SharedBytes(owner, archived.view());
  }
}

}  // namespace

bool Decode(ByteView in,
            const std::shared_ptr<const SecretBytes>& owner,
            RecordStructure* out,
            RecordLayout* layout) {
  // Straight into *out: a record is moved only by copying and wiping each
  // of its keys.
  RecordStructure& record = *out;
  // One span per top-level field number 0 through kMaxField; only the archived run (field 2) and
  // the presence of field 1 are read from it afterwards.
  ByteView record_at[pb::Layout::kMaxField + 1] = {};
  *layout = RecordLayout{};
  pb::Layout top{record_at};
  pb::Layout state{layout->state_at};
  // With `state` as children, the current state's fields are noted one by one in layout->state_at.
  // The chains inside it are only judged whole, each setting its field's bit in state.off_form.
  pb::Noting<RecordStructure> walk(in, pb::Store<RecordStructure>{&record},
                                   &top, &state);
  if (!pb::Walk<RecordStructure>(in, 0, walk)) {
    // *out was filled as the walk went, so a failure resets it rather than leaving part of a
    // record.
    record = RecordStructure{};
    return false;
  }
  layout->archived = record_at[2];
  layout->state_off_form = state.off_form;
  // Copying needs the top level in the writer's form, the state's fields in order and the current
  // state present in the input. Which of the state's fields may be copied is decided per field
  // from state_off_form.
  layout->copyable = top.InWritersForm() && state.in_order &&
                     !record_at[1].empty() && record.current_session;
  // The spans in *layout still view `in`, so `in` must outlive any EncodeEditedInto that uses this
  // layout.
  ShareViews(owner, record);
  return true;
}

bool Decode(ByteView in,
            const std::shared_ptr<const SecretBytes>& owner,
            RecordStructure* out) {
  RecordStructure record;
  if (!StoreFields(in, &record)) return false;
  ShareViews(owner, record);
  *out = std::move(record);
  return true;
}

bool Decode(std::shared_ptr<const SecretBytes> in, RecordStructure* out) {
  RecordStructure record;
  if (!StoreFields(ByteView(*in), &record)) return false;
  // The shared input is its own owner, so its bytes stay alive as long as any view into them.
  AdoptViews(*in, in, &record);
  *out = std::move(record);
  return true;
}
bool Decode(ByteView in, SessionStructure* out) {
  SessionStructure state;
  if (!StoreFields(in, &state)) return false;
  // An archived state is decoded from bytes the caller keeps, so it takes its own copies at once.
  OwnViewedParts(state);
  *out = std::move(state);
  return true;
}
bool Decode(ByteView in, PreKeyRecordStructure* out) {
  return pb::DecodeTop(in, out);
}
bool Decode(ByteView in, SignedPreKeyRecordStructure* out) {
  return pb::DecodeTop(in, out);
}
bool Decode(ByteView in, IdentityKeyPairStructure* out) {
  return pb::DecodeTop(in, out);
}

SecretBytes Encode(const RecordStructure& m) {
  return EncodeTop(m);
}
void EncodeInto(const RecordStructure& m, const RoomFor& room_for) {
  EncodeIntoTop(m, room_for);
}
void EncodeInto(const PreKeyRecordStructure& m, const RoomFor& room_for) {
  EncodeIntoTop(m, room_for);
}
void EncodeInto(const SignedPreKeyRecordStructure& m, const RoomFor& room_for) {
  EncodeIntoTop(m, room_for);
}
namespace {

// Whether the archived states of `record` are the entries that `run` (the
// source's field 2, all occurrences) holds, still viewing them in place.
bool ViewsArchivedRun(const RecordStructure& record, ByteView run) {
  pb::Reader r(run);
  size_t i = 0;
  while (r.Next()) {
    ByteView entry;
    // Fails when the run has more entries than the record, or an entry cannot be read.
    if (!r.ReadBytes(&entry) || i == record.previous_sessions.size()) {
      return false;
    }
    const ByteView kept = record.previous_sessions[i++].view();
    // An archived entry equals the source only if it still views the same bytes at the same place;
    // a replaced or edited entry views other bytes.
    if (kept.data() != entry.data() || kept.size() != entry.size()) {
      return false;
    }
  }
  // Fewer entries in the run than in the record also fail. With no run and no archived states the
  // record matches.
  return r.ok() && i == record.previous_sessions.size();
}

}  // namespace

void EncodeEditedInto(const RecordStructure& record,
                      const RecordLayout& layout,
                      RecordEdits edits,
                      const RoomFor& room_for) {
  using SessionFields = pb::Fields<SessionStructure>;
  constexpr uint32_t kMessages = RecordEdits::kSenderChain |
                                 RecordEdits::kReceiverChains |
                                 RecordEdits::kPending;
  // The current state's embedded messages that nothing changed are copied;
  // everything else in it is written from the record.
  const uint32_t copied = kMessages & ~edits.changed;
  // Falls back to a full encode when the layout cannot be trusted. That happens when a message to
  // copy was not in the writer's form, or when the archived entries no longer view the source run
  // in order.
  if (!record.current_session || !layout.copyable ||
      (layout.state_off_form & copied) != 0 ||
      !ViewsArchivedRun(record, layout.archived)) {
    return EncodeInto(record, room_for);
  }
  const SessionStructure& current = *record.current_session;
  auto write = [&](auto& w) {
    const size_t at = w.BeginMessage(1);
    for (uint32_t f = 1; f <= SessionFields::kLastField; f++) {
      if ((copied >> f & 1) != 0) {
        // Copies the field's whole run, keys included. A field absent from the source has an empty
        // span and copies nothing, matching what WriteField writes for absent.
        w.Raw(layout.state_at[f]);
      } else {
        SessionFields::WriteField(w, current, f);
      }
    }
    w.EndMessage(at);
    // The archived run is copied as it stood in the source, right after the current state, which
    // is field 1.
    w.Raw(layout.archived);
  };
  // Measured and written twice like EncodeIntoTop: both passes must produce the same bytes.
  pb::Writer<pb::RoomBuffer> w;
  write(w);
  const size_t size = w.size();
  pb::RoomBuffer out(room_for(size));
  w.Into(&out);
  write(w);
  if (out.size() != size) pb::RoomBuffer::WroteOtherThanMeasured();
}

SecretBytes Encode(const SessionStructure& m) {
  return EncodeTop(m);
}
SecretBytes Encode(const PreKeyRecordStructure& m) {
  return EncodeTop(m);
}
SecretBytes Encode(const SignedPreKeyRecordStructure& m) {
  return EncodeTop(m);
}
SecretBytes Encode(const IdentityKeyPairStructure& m) {
  return EncodeTop(m);
}

bool IsWellFormedSessionRecord(ByteView in) {
  // Walks with Drop and allocates nothing. Chains and message keys in the writer's form pass
  // through IsWritersForm without a field-by-field walk.
  return pb::IsWellFormed<RecordStructure>(in);
}
bool IsWellFormedPreKeyRecord(ByteView in) {
  return pb::IsWellFormed<PreKeyRecordStructure>(in);
}
bool IsWellFormedSignedPreKeyRecord(ByteView in) {
  return pb::IsWellFormed<SignedPreKeyRecordStructure>(in);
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
  // Moves `in` into the Decode overload that matches its type: a plain view or a shared owner.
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
    ByteView in,
    const std::shared_ptr<const SecretBytes>& owner) {
  RecordStructure record;
  // The record's views keep `owner` alive, so `in` must lie inside *owner or outlive the record.
  if (!Decode(in, owner, &record)) {
    return errors::InvalidSession("failed to decode session record protobuf");
  }
  return record;
}

Result<RecordStructure> ReadSessionRecord(
    ByteView in,
    const std::shared_ptr<const SecretBytes>& owner,
    RecordLayout* layout) {
  RecordStructure record;
  // On success `layout` views `in` and may be passed to EncodeEditedInto while `in` is alive.
  if (!Decode(in, owner, &record, layout)) {
    return errors::InvalidSession("failed to decode session record protobuf");
  }
  return record;
}

Result<SessionStructure> ReadArchivedSession(ByteView in) {
  SessionStructure state;
  // The state comes back owning all its bytes, so `in` may go as soon as this returns.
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
