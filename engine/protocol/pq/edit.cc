/*
 * Edits a stored key-exchange state and a stored chain where they lie. Read accepts only bytes
 * exactly as the state writer produces them, and Write copies untouched bytes back around the few
 * fields a step changes. EditedExchange sends a chunk from a stored encoder or adds one to a
 * stored decoder. It returns nullopt for any step needing randomness, coefficients or a rebuilt
 * object. EditedChain steps one direction for the next send key or the next in-order receive key,
 * and anything else decodes the chain and runs chain.h on it. Read's input must outlive Write,
 * since parsed fields are views into it.
 */
#include "protocol/pq/edit.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>
#include <variant>

#include "protocol/record_walk.h"

namespace velmo::pq {

namespace {

namespace pb = proto::pb;

// The one-of field a state is stored under.
template <class State, size_t I = 0>
constexpr uint32_t NumberOf() {
  if constexpr (std::is_same_v<std::variant_alternative_t<I, V1State>, State>) {
    return I + 1;
  } else {
    return NumberOf<State, I + 1>();
  }
}
template <class State>
constexpr uint32_t kNumber = NumberOf<State>();

// Reads bytes that must be exactly what the writer gives: keys (each fits
// one byte here) and lengths in their shortest forms, values as written.
class Exact {
 public:
  explicit Exact(ByteView in) : in_(in) {}

  bool done() const { return in_.empty(); }
  ByteView rest() const { return in_; }

  bool Next(uint32_t field, pb::WireType type) const {
    // A key is compared as one byte, field << 3 | wire type: field 1 length-delimited is 0x0a.
    return !in_.empty() && in_[0] == (field << 3 | static_cast<uint8_t>(type));
  }
  bool Key(uint32_t field, pb::WireType type) {
    if (!Next(field, type)) return false;
    in_ = in_.subspan(1);
    return true;
  }
  bool Varint(uint64_t* v) {
    const uint8_t* const from = in_.data();
    // A varint with needless continuation bytes, such as 0x80 0x00 for zero, decodes but fails
    // IsShortestVarint.
    return pb::ReadVarint(&in_, v) &&
           pb::walk_detail::IsShortestVarint(
               from, static_cast<size_t>(in_.data() - from), *v);
  }
  // A number the writer writes because it is not zero.
  bool Number(uint32_t field, uint64_t* v) {
    // A present zero is rejected, because the writer would have left the field out.
    return Key(field, pb::WireType::kVarint) && Varint(v) && *v != 0;
  }
  // A length-delimited field: its value, and (when asked) the whole field
  // from its key on.
  bool Field(uint32_t field, ByteView* value, ByteView* whole = nullptr) {
    const ByteView from = in_;
    uint64_t n;
    if (!Key(field, pb::WireType::kLengthDelimited) || !Varint(&n) ||
        n > in_.size()) {
      return false;
    }
    *value = in_.first(static_cast<size_t>(n));
    in_ = in_.subspan(static_cast<size_t>(n));
    // whole runs from the key to the end of the value, giving exactly the bytes Write can copy
    // back unchanged.
    if (whole != nullptr) *whole = from.first(from.size() - in_.size());
    return true;
  }

 private:
  ByteView in_;
};

// A number the writer leaves out when it is zero.
bool OptionalNumber(Exact& in, uint32_t field, uint64_t* v) {
  *v = 0;
  // An absent field reads as 0, and a present one must be nonzero, so an explicit 0 fails.
  return !in.Next(field, pb::WireType::kVarint) || in.Number(field, v);
}
bool OptionalUint32(Exact& in, uint32_t field, uint32_t* v) {
  uint64_t n;
  if (!OptionalNumber(in, field, &n) || n > UINT32_MAX) {
    return false;
  }
  *v = static_cast<uint32_t>(n);
  return true;
}
// Bytes the writer leaves out when they are empty.
bool OptionalBytes(Exact& in, uint32_t field, ByteView* v, ByteView* whole) {
  *v = {};
  *whole = {};
  return !in.Next(field, pb::WireType::kLengthDelimited) ||
         (in.Field(field, v, whole) && !v->empty());
}

// The authenticator as written: both keys, 32 bytes each.
bool IsAuthenticator(ByteView v) {
  // Two fields with one-byte keys and lengths: key 0x0a (field 1), length 32, 32 bytes, then key
  // 0x12 (field 2), length 32, 32 bytes. That totals 2 + 32 + 2 + 32 = 68.
  return v.size() == 68 && v[0] == 0x0a && v[1] == 32 && v[34] == 0x12 &&
         v[35] == 32;
}

// What each state sends (exchange.cc, SendStep).
MessageType TypeSentBy(uint32_t state) {
  switch (state) {
    case kNumber<KeysSampled>: return MessageType::kHdr;
    case kNumber<HeaderSent>: return MessageType::kEk;
    case kNumber<Ct1Received>: return MessageType::kEkCt1Ack;
    case kNumber<EkSentCt1Received>: return MessageType::kCt1Ack;
    case kNumber<Ct1Sampled>:
    case kNumber<EkReceivedCt1Sampled>: return MessageType::kCt1;
    case kNumber<Ct2Sampled>: return MessageType::kCt2;
    default: return MessageType::kNone;
  }
}

}  // namespace

bool EditedExchange::Read(ByteView value) {
  Exact top(value);
  // The whole value is one field numbered by the state, and its one-byte key gives that number
  // shifted right by 3. An empty value gives 0 and fails.
  state_ = value.empty() ? 0 : value[0] >> 3;
  ByteView message;
  if (state_ == 0 || state_ > kStoredStates || !top.Field(state_, &message) ||
      !top.done()) {
    return false;
  }
  const StoredLayout layout = LayoutOfStoredState(state_);
  Exact s(message);
  ByteView uc, auth;
  // uc_ keeps field 1 whole, key included, for Write to copy back untouched.
  if (!s.Field(1, &uc, &uc_)) {
    return false;
  }
  Exact u(uc);
  // A zero epoch is absent from the stored bytes, so a state at epoch 0 fails here.
  if (!u.Number(1, &epoch_) || !u.Field(2, &auth) || !IsAuthenticator(auth)) {
    return false;
  }
  // The byte strings come first in the layout, under fields 3 on.
  for (uint32_t i = 0; i < 3 && layout.uc[i] != Slot::kNone; i++) {
    ByteView bytes;
    if (!u.Field(3 + i, &bytes) || bytes.size() != layout.uc_bytes[i]) {
      return false;
    }
  }
  if (!u.done()) {
    return false;
  }
  const StoredCoder kinds[2] = {layout.field2, layout.field3};
  const uint32_t values[2] = {layout.field2_values, layout.field3_values};
  for (uint32_t c = 0; c < 2; c++) {
    // Every member but the lanes, which a coder's reading sets in full:
    // assigning a fresh Coder would zero and copy its sixteen views.
    Coder& coder = coders_[c];
    coder.kind = kinds[c];
    coder.num_values = values[c];
    coder.stored = {};
    coder.idx = 0;
    coder.has_polys = false;
    coder.lane_fields = {};
    ByteView v;
    // The first coder is field 2 and the second field 3. coder.stored keeps the whole field so an
    // untouched coder is written back as it lies.
    if (coder.kind != StoredCoder::kNone &&
        (!s.Field(2 + c, &v, &coder.stored) || !ReadCoder(v, coder))) {
      return false;
    }
  }
  return s.done();
}

bool EditedExchange::ReadCoder(ByteView value, Coder& c) {
  Exact e(value);
  uint64_t n;
  if (c.kind == StoredCoder::kEncoder) {
    // An index of 0 is absent. A present index must be nonzero and fit 32 bits.
    if (e.Next(1, pb::WireType::kVarint)) {
      if (!e.Number(1, &n) || n > UINT32_MAX) return false;
      c.idx = static_cast<uint32_t>(n);
    }
    c.lane_fields = e.rest();
    // The first lane's field number tells the form: 3 for coefficients, 2 for values. All 16 lanes
    // must use that number, so a mix fails.
    c.has_polys = e.Next(3, pb::WireType::kLengthDelimited);
    const uint32_t field = c.has_polys ? 3 : 2;
    for (size_t j = 0; j < kLanes; j++) {
      if (!e.Field(field, &c.lanes[j]) ||
          c.lanes[j].size() != 2 * LaneCount(c.num_values, j)) {
        return false;
      }
    }
    return e.done();
  }
  // As in ChunkDecoder::FromRecord, the value count must match the layout's and the lane count
  // must be 16.
  if (!e.Number(1, &n) || n != c.num_values || !e.Number(2, &n) ||
      n != kLanes) {
    return false;
  }
  bool complete = true;
  for (size_t j = 0; j < kLanes; j++) {
    if (!e.Field(3, &c.lanes[j]) || !IsStoredPointLane(c.lanes[j])) {
      return false;
    }
    complete = complete && c.lanes[j].size() / 4 >= LaneCount(c.num_values, j);
  }
  // The writer marks a complete decoder, and only that.
  return (!complete || (e.Number(4, &n) && n == 1)) && e.done();
}

EditedExchange::Coder* EditedExchange::Find(StoredCoder kind) {
  for (Coder& c : coders_) {
    // Returns the first coder of that kind, or nullptr when the state's layout has none.
    if (c.kind == kind) return &c;
  }
  return nullptr;
}

std::optional<SendOutcome> EditedExchange::Send() {
  if (state_ == kNumber<KeysUnsampled> || state_ == kNumber<HeaderReceived>) {
    return std::nullopt;  // they draw randomness and run ML-KEM
  }
  SendOutcome out;
  out.type = TypeSentBy(state_);
  // A state with an encoder sends its next chunk.
  if (Coder* e = Find(StoredCoder::kEncoder)) {
    // nullopt when a lane's values run out and coefficients must be computed first, which only the
    // object form does; the state is left unchanged then.
    out.chunk = NextStoredChunk(e->idx, e->has_polys, e->lanes);
    if (!out.chunk) {
      return std::nullopt;
    }
    e->idx++;
    encoder_moved_ = true;
  }
  return out;
}

std::optional<Result<std::optional<EpochSecretOf>>> EditedExchange::Receive(
    const Message& message) {
  using Step = Result<std::optional<EpochSecretOf>>;
  const std::optional<EpochSecretOf> unchanged;
  // A type that carries a chunk but has none, or the reverse, is a decode error before any epoch
  // check.
  if (CarriesChunk(message.type) != message.chunk.has_value()) {
    return Step(errors::MessageDecode());
  }
  const uint64_t e = epoch_;
  const uint64_t m = message.epoch;
  // Example with e = 4: a message at m = 5 goes to the working form, m = 6 fails, and m ≤ 4
  // changes nothing.
  if (state_ == kNumber<Ct2Sampled>) {
    if (m <= e) return Step(unchanged);
    if (m - e > 1) return Step(errors::EpochOutOfRange(m));
    return std::nullopt;  // the ciphertext side becomes the key side
  }
  // Other states accept only their own epoch: a later one is an error, and an earlier one leaves
  // the state unchanged.
  if (m > e) {
    return Step(errors::EpochOutOfRange(m));
  }
  if (m < e) {
    return Step(unchanged);
  }
  // The types a state collects with its decoder; those that change its kind
  // go to the working form.
  const MessageType t = message.type;
  bool collects = false;
  switch (state_) {
    case kNumber<KeysSampled>:
      if (t == MessageType::kCt1) return std::nullopt;
      break;
    case kNumber<HeaderSent>: collects = t == MessageType::kCt1; break;
    case kNumber<Ct1Received>:
      if (t == MessageType::kCt2) return std::nullopt;
      break;
    case kNumber<EkSentCt1Received>: collects = t == MessageType::kCt2; break;
    case kNumber<NoHeaderReceived>: collects = t == MessageType::kHdr; break;
    case kNumber<Ct1Sampled>:
      if (t == MessageType::kEkCt1Ack) return std::nullopt;
      collects = t == MessageType::kEk;
      break;
    case kNumber<EkReceivedCt1Sampled>:
      if (t == MessageType::kEkCt1Ack || t == MessageType::kCt1Ack) {
        return std::nullopt;
      }
      break;
    case kNumber<Ct1Acknowledged>:
      collects = t == MessageType::kEk || t == MessageType::kEkCt1Ack;
      break;
    default: break;  // KeysUnsampled and HeaderReceived wait for nothing
  }
  if (collects) {
    const Coder& d = *Find(StoredCoder::kDecoder);
    StoredAdd add(d.lanes, d.num_values, *message.chunk);
    // A complete decoder means the object can be rebuilt, which changes the state, so the step
    // goes to the working form and nothing is kept here.
    if (add.Complete()) {
      return std::nullopt;  // the object is rebuilt: the state moves on
    }
    // added_ holds views into the stored lanes, and WriteCoder writes its lanes in place of the
    // stored decoder field.
    added_.emplace(add);
  }
  return Step(unchanged);
}

void EditedExchange::WriteCoder(StateWriter& w,
                                uint32_t field,
                                const Coder& c) const {
  // An encoder moved by Send is written as its new index followed by the stored lane fields, since
  // only the index changed. Any untouched coder is copied as stored, key included.
  if (c.kind == StoredCoder::kEncoder && encoder_moved_) {
    const size_t at = w.BeginMessage(field);
    w.Uint32(1, c.idx);
    w.Raw(c.lane_fields);
    w.EndMessage(at);
  } else if (c.kind == StoredCoder::kDecoder && added_) {
    const size_t at = w.BeginMessage(field);
    w.Uint32(1, c.num_values);
    w.Uint32(2, static_cast<uint32_t>(kLanes));
    for (size_t j = 0; j < kLanes; j++) {
      w.BytesPresentWith(3, added_->LaneByteSize(j),
                         [&](uint8_t* out) { added_->WriteLane(j, out); });
    }
    w.Bool(4, added_->Complete());
    w.EndMessage(at);
  } else {
    w.Raw(c.stored);
  }
}

void EditedExchange::Write(StateWriter& w) const {
  // The exchange sits in field 3 of the enclosing message, and the state in the field numbered by
  // state_. The two are closed innermost first.
  const size_t inner_at = w.BeginMessage(3);
  const size_t state_at = w.BeginMessage(state_);
  w.Raw(uc_);
  for (uint32_t c = 0; c < 2; c++) {
    if (coders_[c].kind != StoredCoder::kNone) {
      WriteCoder(w, 2 + c, coders_[c]);
    }
  }
  w.EndMessage(state_at);
  w.EndMessage(inner_at);
}

bool EditedChain::ReadLink(ByteView whole, ByteView value, Link* link) {
  Exact e(value);
  auto direction = [&e](uint32_t field, Direction& d) {
    ByteView v, next_field;
    if (!e.Field(field, &v, &d.whole)) {
      return false;
    }
    Exact in(v);
    // A direction is an optional counter, then a chain key that is empty (retired) or 32 bytes,
    // then kept keys in whole 36-byte entries, and nothing else.
    return OptionalUint32(in, 1, &d.ctr) &&
           OptionalBytes(in, 2, &d.next, &next_field) &&
           (d.next.empty() || d.next.size() == kChainKeyBytes) &&
           OptionalBytes(in, 3, &d.prev, &d.prev_field) &&
           d.prev.size() % kKeptKeyBytes == 0 && in.done();
  };
  link->whole = whole;
  // A link is exactly a send direction under field 1 followed by a receive direction under field
  // 2.
  return direction(1, link->send) && direction(2, link->recv) && e.done();
}

bool EditedChain::Read(ByteView value) {
  Exact c(value);
  uint64_t direction;
  if (value.empty() || !OptionalNumber(c, 1, &direction) || direction > 1 ||
      !OptionalNumber(c, 2, &current_epoch_)) {
    return false;
  }
  // links_bytes_ spans every field-3 link as stored, so LinkOf can walk them again instead of the
  // links being kept.
  const ByteView from = c.rest();
  links_ = 0;
  while (c.Next(3, pb::WireType::kLengthDelimited)) {
    ByteView v, whole;
    Link link;
    if (!c.Field(3, &v, &whole) || !ReadLink(whole, v, &link)) {
      return false;
    }
    links_++;
  }
  links_bytes_ = from.first(from.size() - c.rest().size());
  ByteView root;
  // The first epoch is current_epoch_ - (links_ - 1), and requiring links_ - 1 ≤ current_epoch_
  // keeps it from going below 0.
  if (links_ == 0 || links_ - 1 > current_epoch_ || !c.Field(4, &root) ||
      root.size() != kChainKeyBytes || !OptionalNumber(c, 5, &send_epoch_)) {
    return false;
  }
  // Absent parameters read as 0, which MaxJumpOf and WindowOf turn into the defaults.
  max_jump_ = max_ooo_keys_ = 0;
  if (c.Next(6, pb::WireType::kLengthDelimited)) {
    ByteView params;
    if (!c.Field(6, &params)) {
      return false;
    }
    Exact p(params);
    if (!OptionalUint32(p, 1, &max_jump_) ||
        !OptionalUint32(p, 2, &max_ooo_keys_) || !p.done()) {
      return false;
    }
  }
  if (!c.done()) {
    return false;
  }
  stored_ = value;
  return true;
}

std::optional<EditedChain::Link> EditedChain::LinkOf(uint64_t epoch) const {
  // Example: current epoch 7 with 3 links covers epochs 5 to 7. Epoch 6 is the second link,
  // reached after reading two fields.
  const uint64_t first = current_epoch_ - (links_ - 1);
  if (epoch < first || epoch > current_epoch_) {
    return std::nullopt;
  }
  Exact in(links_bytes_);
  ByteView v, whole;
  for (uint64_t i = first; i <= epoch; i++) {
    if (!in.Field(3, &v, &whole)) {
      return std::nullopt;  // Read saw every link: not reached
    }
  }
  Link link;
  if (!ReadLink(whole, v, &link)) {
    return std::nullopt;
  }
  return link;
}

MessageKey EditedChain::Move(const Link& link, uint64_t epoch, bool send) {
  const Direction& d = send ? link.send : link.recv;
  // Only one move is recorded: the fast paths require moved_ to be empty, so a second key goes
  // through Decoded, which applies this move first.
  moved_ = link;
  moved_link_ = epoch - (current_epoch_ - (links_ - 1));
  moved_send_ = send;
  moved_to_.ctr = d.ctr;
  moved_to_.next.assign(d.next);
  // NextKey raises the copied counter and replaces the copied chain key, while the link in stored_
  // stays as read.
  return NextKey(moved_to_);
}

ChainRecord& EditedChain::Decoded() {
  if (!decoded_) {
    // The chain is decoded once. A pending move is applied at its link's position, and stored_ is
    // dropped because Write then writes the decoded chain.
    if (!DecodeField(stored_, &decoded_.emplace())) {
      throw std::logic_error("a chain in the writer's form did not decode");
    }
    if (moved_) {
      EpochRecord& link = decoded_->links[moved_link_];
      EpochDirectionRecord& d = moved_send_ ? *link.send : *link.recv;
      d.ctr = moved_to_.ctr;
      d.next = moved_to_.next;
      moved_.reset();
    }
    stored_ = {};
  }
  return *decoded_;
}

Status EditedChain::AddEpoch(uint64_t epoch, ByteView epoch_secret) {
  return pq::AddEpoch(Decoded(), epoch, epoch_secret);
}

Result<IndexedKey> EditedChain::SendKey(uint64_t epoch) {
  // The fast path needs the send epoch to stay the same (so nothing is retired or dropped), a send
  // chain that is not retired, and a counter that can still grow. A stored ctr of 4 gives key
  // index 5.
  if (!decoded_ && !moved_ && epoch == send_epoch_) {
    if (std::optional<Link> link = LinkOf(epoch);
        link && !link->send.next.empty() && link->send.ctr != UINT32_MAX) {
      MessageKey key = Move(*link, epoch, true);
      return IndexedKey{moved_to_.ctr, std::move(key)};
    }
  }
  return pq::SendKey(Decoded(), epoch);
}

Result<MessageKey> EditedChain::RecvKey(uint64_t epoch,
                                        uint32_t index,
                                        uint32_t max_jump) {
  if (!decoded_ && !moved_) {
    if (std::optional<Link> link = LinkOf(epoch)) {
      // The next key in order: no key skipped, kept or taken, and no kept
      // key trimmed.
      const Direction& d = link->recv;
      const uint64_t jump_limit =
          std::min<uint64_t>(MaxJumpOf(max_jump_), max_jump);
      // The comparison is in 64 bits: at ctr = UINT32_MAX, ctr + 1 is 2^32, which no index equals,
      // so the fast path never steps a counter that cannot grow. A jump limit of 0 leaves even the
      // next key to pq::RecvKey.
      if (uint64_t{index} == uint64_t{d.ctr} + 1 && jump_limit >= 1 &&
          !d.next.empty() &&
          !KeptKeysDueForTrim(d.prev.size(), d.ctr, WindowOf(max_ooo_keys_))) {
        return Move(*link, epoch, false);
      }
    }
  }
  // A skipped, kept or early key, another epoch, or a second key in the same edit decodes the
  // chain and runs the full RecvKey.
  return pq::RecvKey(Decoded(), epoch, index, max_jump);
}

void EditedChain::Write(StateWriter& w) const {
  if (decoded_) {
    pq::WriteChain(w, *decoded_);
    return;
  }
  // The chain sits in field 2 of the enclosing message.
  const size_t at = w.BeginMessage(2);
  if (!moved_) {
    w.Raw(stored_);
  } else {
    const Link& link = *moved_;
    // link.whole lies inside stored_ because LinkOf reads from links_bytes_, so the stored bytes
    // before and after it are copied as they are.
    const uint8_t* const begin = stored_.data();
    const uint8_t* const after = link.whole.data() + link.whole.size();
    w.Raw(ByteView(begin, static_cast<size_t>(link.whole.data() - begin)));
    const size_t link_at = w.BeginMessage(3);
    for (const bool send : {true, false}) {
      const Direction& d = send ? link.send : link.recv;
      // The other direction is copied whole. The moved one gets its new counter and chain key,
      // plus its kept-key field as stored, since the fast paths neither keep nor trim keys.
      if (send != moved_send_) {
        w.Raw(d.whole);
        continue;
      }
      const size_t d_at = w.BeginMessage(send ? 1 : 2);
      w.Uint32(1, moved_to_.ctr);
      w.Bytes(2, moved_to_.next);
      w.Raw(d.prev_field);
      w.EndMessage(d_at);
    }
    w.EndMessage(link_at);
    w.Raw(ByteView(after, static_cast<size_t>(begin + stored_.size() - after)));
  }
  w.EndMessage(at);
}

}  // namespace velmo::pq
