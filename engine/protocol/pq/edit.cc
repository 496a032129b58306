#include "protocol/pq/edit.h"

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
    return !in_.empty() && in_[0] == (field << 3 | static_cast<uint8_t>(type));
  }
  bool Key(uint32_t field, pb::WireType type) {
    if (!Next(field, type)) return false;
    in_ = in_.subspan(1);
    return true;
  }
  bool Varint(uint64_t* v) {
    const uint8_t* const from = in_.data();
    return pb::ReadVarint(&in_, v) &&
           pb::walk_detail::IsShortestVarint(
               from, static_cast<size_t>(in_.data() - from), *v);
  }
  // A number the writer writes because it is not zero.
  bool Number(uint32_t field, uint64_t* v) {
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
    if (whole != nullptr) *whole = from.first(from.size() - in_.size());
    return true;
  }

 private:
  ByteView in_;
};

// The authenticator as written: both keys, 32 bytes each.
bool IsAuthenticator(ByteView v) {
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
  state_ = value.empty() ? 0 : value[0] >> 3;
  ByteView message;
  if (state_ == 0 || state_ > kStoredStates || !top.Field(state_, &message) ||
      !top.done()) {
    return false;
  }
  const StoredLayout layout = LayoutOfStoredState(state_);
  Exact s(message);
  ByteView uc, auth;
  if (!s.Field(1, &uc, &uc_)) {
    return false;
  }
  Exact u(uc);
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
    Coder& coder = coders_[c];
    coder = Coder();
    coder.kind = kinds[c];
    coder.num_values = values[c];
    ByteView v;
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
    if (e.Next(1, pb::WireType::kVarint)) {
      if (!e.Number(1, &n) || n > UINT32_MAX) return false;
      c.idx = static_cast<uint32_t>(n);
    }
    c.lane_fields = e.rest();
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
  if (CarriesChunk(message.type) != message.chunk.has_value()) {
    return Step(errors::MessageDecode());
  }
  const uint64_t e = epoch_;
  const uint64_t m = message.epoch;
  if (state_ == kNumber<Ct2Sampled>) {
    if (m <= e) return Step(unchanged);
    if (m - e > 1) return Step(errors::EpochOutOfRange(m));
    return std::nullopt;  // the ciphertext side becomes the key side
  }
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
    if (add.Complete()) {
      return std::nullopt;  // the object is rebuilt: the state moves on
    }
    added_.emplace(add);
  }
  return Step(unchanged);
}

void EditedExchange::WriteCoder(StateWriter& w,
                                uint32_t field,
                                const Coder& c) const {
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

}  // namespace velmo::pq
