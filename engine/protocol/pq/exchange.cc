/*
 * Runs the exchange that gives each epoch its secret. A V1State variant moves through eleven
 * states: one side samples a KEM key pair and sends its MAC'd header and then its vector in
 * chunks, and the other side encapsulates in two steps and sends ciphertext part 1 and then part 2
 * with its MAC. SendStep picks what goes out next, and ReceiveStep takes in chunks and changes
 * state once an object is complete or acknowledged; the sides swap roles each epoch. WriteState
 * stores a state as nested fields using per-state field lists from records.h, and FromRecord
 * rebuilds one through a table of builders indexed by the stored one-of field number.
 */
#include "protocol/pq/exchange.h"

#include <algorithm>

namespace velmo::pq {

namespace {

// Lets std::visit take one lambda per state, with overload resolution on the state's type choosing
// the lambda.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Pins the number of values each chunked object is split into, since the decoders below are
// created with these counts.
static_assert(kHeaderObjectValues == 48 && kVectorValues == 576 &&
              kCt1Values == 480 && kCt2ObjectValues == 80);

// An object followed by its MAC, which is the form the header and ciphertext part 2 are chunked
// in; the receiver splits them again at the array's size.
template <size_t N>
Bytes Concat(const std::array<uint8_t, N>& a, const Mac& mac) {
  Bytes out(a.begin(), a.end());
  out.insert(out.end(), mac.begin(), mac.end());
  return out;
}

// Copies the first to.size() bytes of `from`; `from` must hold at least that many, as no length is
// checked here.
template <class Array>
void CopyTo(ByteView from, Array& to) {
  std::copy(from.begin(), from.begin() + to.size(), std::begin(to));
}

// Part 1 followed by part 2. Decapsulation and the ciphertext MAC both take this joined form, so
// both sides must join in the same order.
std::array<uint8_t, kem::kCiphertextBytes> JoinCiphertext(
    const kem::Ciphertext1& ct1,
    const kem::Ciphertext2& ct2) {
  std::array<uint8_t, kem::kCiphertextBytes> ct;
  std::copy(ct1.begin(), ct1.end(), ct.begin());
  std::copy(ct2.begin(), ct2.end(), ct.begin() + ct1.size());
  return ct;
}

// The KEM's functions refuse only inputs of the wrong length; every input
// here has its fixed size, so their results are taken with value().

// The ciphertext side's second encapsulation step: ciphertext part 2, its MAC
// over both parts, and the encoder that sends them.
Ct2Sampled SampleCt2(uint64_t epoch,
                     const Authenticator& auth,
                     const kem::EncapsulationState& es,
                     const kem::Ciphertext1& ct1,
                     const KemVector& ek) {
  const kem::Ciphertext2 ct2 = kem::EncapsulateSecondStep(es, ek).value();
  const Mac mac = auth.CiphertextMac(epoch, JoinCiphertext(ct1, ct2));
  // The epoch and authenticator pass through unchanged, because the authenticator was already
  // updated with the epoch secret when ct1 was sampled.
  return Ct2Sampled{epoch, auth, ChunkEncoder(Concat(ct2, mac))};
}

// Takes the vector out of a complete decoder and checks that it is the one
// the authenticated header promised.
Result<KemVector> TakeVector(const ChunkDecoder& d, const kem::Header& hdr) {
  KemVector ek;
  CopyTo(*d.Decoded(), ek);
  // A vector that does not match the MAC-checked header is refused as erroneous data rather than
  // as a MAC failure.
  if (!kem::VectorMatchesHeader(ek, hdr)) {
    return errors::ErroneousData();
  }
  return ek;
}

bool TypeIs(const Message& m, MessageType a) {
  return m.type == a;
}
bool TypeIs(const Message& m, MessageType a, MessageType b) {
  return m.type == a || m.type == b;
}

}  // namespace

// Direction 0 starts as the key side and samples keys on its first send; any other direction waits
// for the 48-value header of epoch 1. Both sides start from an authenticator created from auth_key
// for epoch 1.
V1State InitialState(uint32_t direction, ByteView auth_key) {
  Authenticator auth = Authenticator::Create(auth_key, 1);
  if (direction == 0) {
    return KeysUnsampled{1, std::move(auth)};
  }
  return NoHeaderReceived{1, std::move(auth),
                          ChunkDecoder(kHeaderObjectValues)};
}

uint64_t EpochOf(const V1State& state) {
  return std::visit([](const auto& s) { return s.epoch; }, state);
}

std::string_view StateName(const V1State& state) {
  // Listed in the variant's order, because the lookup is by index(); the static_assert checks only
  // that the count matches.
  static constexpr std::string_view kNames[] = {
      "KeysUnsampled",   "KeysSampled",       "HeaderSent",
      "Ct1Received",     "EkSentCt1Received", "NoHeaderReceived",
      "HeaderReceived",  "Ct1Sampled",        "EkReceivedCt1Sampled",
      "Ct1Acknowledged", "Ct2Sampled"};
  static_assert(std::size(kNames) == std::variant_size_v<V1State>);
  return kNames[state.index()];
}

// Fills in the message to send now: its type, a chunk when the state has an encoder running, and
// the epoch secret when this send samples ct1. Only KeysUnsampled and HeaderReceived draw from rng
// and replace the state; the other states advance one encoder or send a message with no chunk.
SendOutcome SendStep(V1State& state, crypto::Rng& rng) {
  SendOutcome out;
  // Records the type and e's next chunk and asks for no state change. It is also called on a fresh
  // encoder just before that encoder is moved into the new state.
  auto chunk_of = [&](MessageType type, ChunkEncoder& e) {
    out.type = type;
    out.chunk = e.NextChunk();
    return std::optional<V1State>();
  };
  auto nothing = [&](MessageType type) {
    out.type = type;
    return std::optional<V1State>();
  };
  // Each lambda returns the next state, or nothing to stay (possibly with
  // an encoder moved on); the variant is replaced only after the visit.
  std::optional<V1State> next = std::visit(
      Overloaded{
          [&](KeysUnsampled& s) -> std::optional<V1State> {
            // A fresh seed for every epoch, from which the key pair is derived.
            crypto::SecretArray<kem::kSeedBytes> seed;
            rng.Fill(std::span<uint8_t>(seed.bytes, seed.size()));
            kem::KeyPair kp = kem::KeyGen(seed).value();
            // The header and the vector of the encapsulation key are sent separately: the header
            // first, under its MAC, and the vector later from HeaderSent.
            const kem::Header hdr = kem::HeaderOf(kp.ek);
            KemVector ek;
            CopyTo(kem::VectorOf(kp.ek), ek);
            ChunkEncoder enc(Concat(hdr, s.auth.HeaderMac(s.epoch, hdr)));
            // The first chunk is taken before the encoder is moved into KeysSampled, so the next
            // send continues with the second chunk.
            chunk_of(MessageType::kHdr, enc);
            return KeysSampled{s.epoch, s.auth, ek, std::move(kp.dk),
                               std::move(enc)};
          },
          [&](KeysSampled& s) {
            // The header keeps going out until a ct1 chunk arrives and ReceiveStep moves this side
            // to HeaderSent.
            return chunk_of(MessageType::kHdr, s.sending_hdr);
          },
          [&](HeaderSent& s) {
            return chunk_of(MessageType::kEk, s.sending_ek);
          },
          [&](Ct1Received& s) {
            // Vector chunks sent with this type also tell the other side that ct1 has been fully
            // received.
            return chunk_of(MessageType::kEkCt1Ack, s.sending_ek);
          },
          [&](EkSentCt1Received&) { return nothing(MessageType::kCt1Ack); },
          [&](NoHeaderReceived&) { return nothing(MessageType::kNone); },
          [&](HeaderReceived& s) -> std::optional<V1State> {
            crypto::SecretArray<kem::kMessageBytes> m;
            rng.Fill(std::span<uint8_t>(m.bytes, m.size()));
            // The shared secret comes from the first step alone, so the epoch secret is known
            // here, before ct2 exists.
            kem::FirstStep first = kem::EncapsulateFirstStep(s.hdr, m).value();
            EpochSecret secret =
                DeriveEpochSecret(first.shared_secret, s.epoch);
            Authenticator auth = s.auth;
            // The authenticator is updated now, so the ct2 MAC made in SampleCt2 uses the key that
            // the key side reaches after its own update in EkSentCt1Received.
            auth.Update(s.epoch, secret);
            ChunkEncoder enc(first.ciphertext1);
            chunk_of(MessageType::kCt1, enc);
            // The secret leaves with this send, so the ciphertext side knows the epoch's secret
            // from its first ct1 chunk on.
            out.secret = EpochSecretOf{s.epoch, std::move(secret)};
            return Ct1Sampled{s.epoch,
                              std::move(auth),
                              s.hdr,
                              std::move(first.state),
                              first.ciphertext1,
                              std::move(enc),
                              std::move(s.receiving_ek)};
          },
          [&](Ct1Sampled& s) {
            return chunk_of(MessageType::kCt1, s.sending_ct1);
          },
          [&](EkReceivedCt1Sampled& s) {
            return chunk_of(MessageType::kCt1, s.sending_ct1);
          },
          [&](Ct1Acknowledged&) { return nothing(MessageType::kNone); },
          [&](Ct2Sampled& s) {
            // Ct2 chunks repeat until a message of the next epoch arrives (see the start of
            // ReceiveStep).
            return chunk_of(MessageType::kCt2, s.sending_ct2);
          },
      },
      state);
  // Assigning inside the visit would destroy `s` while the lambda still refers to it.
  if (next) {
    state = std::move(*next);
  }
  return out;
}

// Applies one received message. It returns the epoch secret when the message completes ct2 on the
// key side, nothing otherwise, or an error. Messages of earlier epochs are ignored.
Result<std::optional<EpochSecretOf>> ReceiveStep(V1State& state,
                                                 const Message& message) {
  // Rejects a message whose chunk presence disagrees with what its type calls for, before the
  // state is looked at.
  if (CarriesChunk(message.type) != message.chunk.has_value()) {
    return errors::MessageDecode();
  }
  const uint64_t e = EpochOf(state);
  const uint64_t m = message.epoch;
  if (auto* s = std::get_if<Ct2Sampled>(&state)) {
    // The ciphertext side learns that the key side finished the epoch from
    // the first message of the next one; it becomes the key side.
    if (m <= e) {
      return std::optional<EpochSecretOf>();
    }
    // Example: in Ct2Sampled at epoch 5, a message of epoch 6 makes this side KeysUnsampled at
    // epoch 6, epoch 7 is out of range, and epoch 5 or below is ignored.
    if (m - e > 1) {
      return errors::EpochOutOfRange(m);
    }
    // The authenticator is kept as it is, because it already carries this epoch's secret.
    state = KeysUnsampled{m, std::move(s->auth)};
    return std::optional<EpochSecretOf>();
  }
  // Every other state accepts only its own epoch: a later one is an error and an earlier one is
  // ignored as a late message.
  if (m > e) {
    return errors::EpochOutOfRange(m);
  }
  if (m < e) {
    return std::optional<EpochSecretOf>();
  }

  // Lambdas return only the next state, so a secret or an error found inside one is passed out
  // through these.
  std::optional<EpochSecretOf> secret;
  std::optional<Error> error;
  const Chunk* chunk = message.chunk ? &*message.chunk : nullptr;  // see above
  std::optional<V1State> next = std::visit(
      Overloaded{
          [&](KeysUnsampled&) -> std::optional<V1State> { return {}; },
          [&](KeysSampled& s) -> std::optional<V1State> {
            if (!TypeIs(message, MessageType::kCt1)) return {};
            // The first ct1 chunk shows the header got through, so this side stops sending the
            // header and starts on the vector, keeping that chunk in a new decoder.
            ChunkDecoder ct1(kCt1Values);
            ct1.Add(*chunk);
            return HeaderSent{e, s.auth, std::move(s.dk), ChunkEncoder(s.ek),
                              std::move(ct1)};
          },
          [&](HeaderSent& s) -> std::optional<V1State> {
            if (!TypeIs(message, MessageType::kCt1)) return {};
            s.receiving_ct1.Add(*chunk);
            if (!s.receiving_ct1.Complete()) return {};
            kem::Ciphertext1 ct1;
            CopyTo(*s.receiving_ct1.Decoded(), ct1);
            // The vector encoder is carried over so that sending continues where it stopped.
            return Ct1Received{e, s.auth, std::move(s.dk), ct1,
                               std::move(s.sending_ek)};
          },
          [&](Ct1Received& s) -> std::optional<V1State> {
            if (!TypeIs(message, MessageType::kCt2)) return {};
            // A first ct2 chunk means the vector got through, so the vector encoder is dropped;
            // EkSentCt1Received only acknowledges.
            ChunkDecoder ct2(kCt2ObjectValues);
            ct2.Add(*chunk);
            return EkSentCt1Received{e, s.auth, std::move(s.dk), s.ct1,
                                     std::move(ct2)};
          },
          [&](EkSentCt1Received& s) -> std::optional<V1State> {
            if (!TypeIs(message, MessageType::kCt2)) return {};
            s.receiving_ct2.Add(*chunk);
            if (!s.receiving_ct2.Complete()) return {};
            // The decoded object is ct2 followed by its MAC, as Concat joined them.
            const Bytes object = *s.receiving_ct2.Decoded();
            kem::Ciphertext2 ct2;
            CopyTo(object, ct2);
            const auto ct = JoinCiphertext(s.ct1, ct2);
            std::optional<kem::SharedSecret> shared =
                kem::Decapsulate(s.dk, ct);
            // A decapsulation failure is a fault of this side's own state. An epoch of UINT64_MAX
            // is refused too, because e + 1 below would wrap to 0.
            if (!shared || e == UINT64_MAX) {
              error = errors::StateDecode();  // our own key is damaged
              return {};
            }
            EpochSecret k = DeriveEpochSecret(*shared, e);
            Authenticator auth = s.auth;
            auth.Update(e, k);
            // The MAC is checked under the authenticator updated with the new secret, which is the
            // key the ciphertext side MAC'd with. On a mismatch, neither the secret nor a new
            // state is kept.
            if (!MacsEqual(ByteView(object).subspan(ct2.size()),
                           auth.CiphertextMac(e, ct))) {
              error = errors::MacVerification();
              return {};
            }
            secret = EpochSecretOf{e, std::move(k)};
            // Roles swap: the key side now waits for the next epoch's header; for example,
            // finishing epoch 3 gives NoHeaderReceived at epoch 4.
            return NoHeaderReceived{e + 1, std::move(auth),
                                    ChunkDecoder(kHeaderObjectValues)};
          },
          [&](NoHeaderReceived& s) -> std::optional<V1State> {
            if (!TypeIs(message, MessageType::kHdr)) return {};
            s.receiving_hdr.Add(*chunk);
            if (!s.receiving_hdr.Complete()) return {};
            const Bytes object = *s.receiving_hdr.Decoded();
            kem::Header hdr;
            CopyTo(object, hdr);
            // The header is authenticated under epoch e before anything is derived from it.
            if (!MacsEqual(ByteView(object).subspan(hdr.size()),
                           s.auth.HeaderMac(e, hdr))) {
              error = errors::MacVerification();
              return {};
            }
            // The vector decoder starts here but gets its first chunks only in Ct1Sampled:
            // HeaderReceived ignores every message and leaves on its next send.
            return HeaderReceived{e, s.auth, hdr, ChunkDecoder(kVectorValues)};
          },
          [&](HeaderReceived&) -> std::optional<V1State> { return {}; },
          [&](Ct1Sampled& s) -> std::optional<V1State> {
            if (!TypeIs(message, MessageType::kEk, MessageType::kEkCt1Ack)) {
              return {};
            }
            const bool acked = TypeIs(message, MessageType::kEkCt1Ack);
            s.receiving_ek.Add(*chunk);
            // An acknowledgement that arrives before the vector is complete ends the sending of
            // ct1 (Ct1Acknowledged sends nothing) while the vector keeps arriving.
            if (!s.receiving_ek.Complete()) {
              if (!acked) return {};
              return Ct1Acknowledged{e,     s.auth,
                                     s.hdr, std::move(s.es),
                                     s.ct1, std::move(s.receiving_ek)};
            }
            Result<KemVector> ek = TakeVector(s.receiving_ek, s.hdr);
            if (!ek.ok()) {
              error = ek.error();
              return {};
            }
            // Vector complete with an acknowledgement means ct2 goes out at once; without one, ct1
            // keeps going out until either acknowledgement type arrives.
            if (acked) {
              return SampleCt2(e, s.auth, s.es, s.ct1, *ek);
            }
            return EkReceivedCt1Sampled{e,   s.auth, std::move(s.es),
                                        *ek, s.ct1,  std::move(s.sending_ct1)};
          },
          [&](EkReceivedCt1Sampled& s) -> std::optional<V1State> {
            if (!TypeIs(message, MessageType::kEkCt1Ack,
                        MessageType::kCt1Ack)) {
              return {};
            }
            return SampleCt2(e, s.auth, s.es, s.ct1, s.ek);
          },
          [&](Ct1Acknowledged& s) -> std::optional<V1State> {
            if (!TypeIs(message, MessageType::kEk, MessageType::kEkCt1Ack)) {
              return {};
            }
            s.receiving_ek.Add(*chunk);
            if (!s.receiving_ek.Complete()) return {};
            Result<KemVector> ek = TakeVector(s.receiving_ek, s.hdr);
            if (!ek.ok()) {
              error = ek.error();
              return {};
            }
            return SampleCt2(e, s.auth, s.es, s.ct1, *ek);
          },
          [&](Ct2Sampled&) -> std::optional<V1State> { return {}; },
      },
      state);
  // A branch that sets an error returns no next state, so the variant keeps its alternative.
  // Decoders the branch fed may already hold the new chunk.
  if (error) {
    return *std::move(error);
  }
  if (next) {
    state = std::move(*next);
  }
  return secret;
}

// ---- The stored form ----

namespace {

// Each state has one stored one-of field, numbered from 1 in the variant's order.
static_assert(std::variant_size_v<V1State> == kStoredStates);

// Calls f.template operator()<Field>() for each field of a list, in order.
template <class... Fields, class F>
constexpr void ForEachField(FieldList<Fields...>, F&& f) {
  (f.template operator()<Fields>(), ...);
}

// The bytes a stored field of a state holds: a plain array or a secret one.
template <class Member>
std::span<uint8_t> Storage(Member& m) {
  // A SecretArray exposes its bytes as a raw array; a std::array is reached through data() and
  // size().
  if constexpr (requires { m.bytes; }) {
    return std::span<uint8_t>(m.bytes, sizeof m.bytes);
  } else {
    return std::span<uint8_t>(m.data(), m.size());
  }
}
template <class Member>
ByteView Storage(const Member& m) {
  if constexpr (requires { m.bytes; }) {
    return ByteView(m.bytes, sizeof m.bytes);
  } else {
    return ByteView(m.data(), m.size());
  }
}

// Every coder member that is not a ChunkEncoder is stored as a decoder.
template <class Coder>
constexpr bool kIsEncoder = std::is_same_v<Coder, ChunkEncoder>;

template <class Pointer>
struct Pointee;
template <class Owner, class Member>
struct Pointee<Member Owner::*> {
  using type = Member;
};
// The type that a field list entry's member pointer points to, taken from the pointer type itself.
template <class Field>
using MemberType =
    typename Pointee<std::remove_cv_t<decltype(Field::kMember)>>::type;

// The byte size of a stored byte-string member: a std::array or a
// SecretArray.
template <class Member>
constexpr size_t kStoredBytes = std::tuple_size_v<Member>;
// SecretArray has no tuple_size, so its size comes from its template argument.
template <size_t N>
constexpr size_t kStoredBytes<crypto::SecretArray<N>> = N;

// Describes a state's stored layout at compile time: the size and slot of each byte member in the
// order they follow the authenticator, and for each coder its kind and value count, the first in
// field 2 and the second in field 3.
template <class State>
constexpr StoredLayout LayoutOf() {
  StoredLayout layout;
  size_t i = 0;
  ForEachField(typename StoredFields<State>::Bytes{}, [&]<class Field>() {
    layout.uc_bytes[i] = kStoredBytes<MemberType<Field>>;
    layout.uc[i++] = Field::kSlot;
  });
  StoredCoder* coders[2] = {&layout.field2, &layout.field3};
  uint32_t* values[2] = {&layout.field2_values, &layout.field3_values};
  size_t c = 0;
  ForEachField(typename StoredFields<State>::Coders{}, [&]<class Field>() {
    *values[c] = Field::kValues;
    *coders[c++] = kIsEncoder<MemberType<Field>> ? StoredCoder::kEncoder
                                                 : StoredCoder::kDecoder;
  });
  return layout;
}

// Entry 0 is an empty layout, so kLayouts is indexed directly by the stored one-of field number,
// from 1 to 11.
template <size_t... I>
constexpr std::array<StoredLayout, sizeof...(I) + 1> MakeLayouts(
    std::index_sequence<I...>) {
  return {StoredLayout{},
          LayoutOf<std::variant_alternative_t<I, V1State>>()...};
}
constexpr auto kLayouts =
    MakeLayouts(std::make_index_sequence<std::variant_size_v<V1State>>());

// Copies only when the sizes are exactly equal, so a stored field of any other length fails the
// build.
template <class Array>
bool Fill(const auto& from, Array to) {
  if (from.size() != to.size()) {
    return false;
  }
  std::copy(from.begin(), from.end(), to.begin());
  return true;
}

// Turns the lanes into a span: LaneViews is used where it stands, and any other container is
// copied into `keep`, which must outlive the span.
template <class Lanes>
std::span<const ByteView> Views(const Lanes& lanes,
                                std::vector<ByteView>& keep) {
  if constexpr (std::is_same_v<Lanes, LaneViews>) {
    return {lanes.begin(), lanes.size()};
  } else {
    keep.assign(lanes.begin(), lanes.end());
    return keep;
  }
}

template <class Lanes>
bool Load(const std::optional<BasicEncoderRecord<Lanes>>& r,
          size_t num_values,
          ChunkEncoder& out) {
  // Fails when the record has no encoder or when FromRecord refuses it; `out` is replaced only on
  // success.
  if (!r) {
    return false;
  }
  std::vector<ByteView> pts_keep, polys_keep;
  std::optional<ChunkEncoder> e = ChunkEncoder::FromRecord(
      r->idx, Views(r->pts, pts_keep), Views(r->polys, polys_keep), num_values);
  if (e) out = std::move(*e);
  return e.has_value();
}

template <class Lanes>
bool Load(const std::optional<BasicDecoderRecord<Lanes>>& r,
          size_t num_values,
          ChunkDecoder& out) {
  // Fails the same way for decoders; `out` is left alone unless FromRecord accepts the record.
  if (!r) {
    return false;
  }
  std::vector<ByteView> pts_keep;
  std::optional<ChunkDecoder> d = ChunkDecoder::FromRecord(
      r->pts_needed, r->polys, Views(r->pts, pts_keep), num_values);
  if (d) out = std::move(*d);
  return d.has_value();
}

// Maps a slot to the record's matching byte field; kNone gives an empty view.
template <class R>
ByteView SlotOf(const R& r, Slot slot) {
  switch (slot) {
    case Slot::kNone: return {};
    case Slot::kEk: return r.ek;
    case Slot::kDk: return r.dk;
    case Slot::kHdr: return r.hdr;
    case Slot::kEs: return r.es;
    case Slot::kCt1: return r.ct1;
  }
  return {};
}

// Builds the state in place: the states hold kilobytes of key material that
// every move would copy and wipe again.
template <class State, class R>
bool Build(const R& r, const Authenticator& auth, std::optional<V1State>& out) {
  State& s = std::get<State>(out.emplace(std::in_place_type<State>));
  s.epoch = r.epoch;
  s.auth = auth;
  // `ok` short-circuits, so after the first failure no further field is filled or loaded.
  bool ok = true;
  ForEachField(typename StoredFields<State>::Bytes{}, [&]<class Field>() {
    ok = ok && Fill(SlotOf(r, Field::kSlot), Storage(s.*Field::kMember));
  });
  ForEachField(typename StoredFields<State>::Coders{}, [&]<class Field>() {
    auto& coder = s.*Field::kMember;
    if constexpr (kIsEncoder<MemberType<Field>>) {
      ok = ok && Load(r.encoder, Field::kValues, coder);
    } else {
      ok = ok && Load(r.decoder, Field::kValues, coder);
    }
  });
  // A partly built state is discarded, so `out` holds a state only if every field was loaded.
  if (!ok) {
    out.reset();
  }
  return ok;
}

template <class R>
using Builder = bool (*)(const R&,
                         const Authenticator&,
                         std::optional<V1State>&);

// Builders<R>[i] builds the state stored under one-of field i + 1.
template <class R, size_t... I>
constexpr std::array<Builder<R>, sizeof...(I)> MakeBuilders(
    std::index_sequence<I...>) {
  return {&Build<std::variant_alternative_t<I, V1State>, R>...};
}
template <class R>
constexpr auto kBuilders =
    MakeBuilders<R>(std::make_index_sequence<std::variant_size_v<V1State>>());

// Example: r.state 3 calls kBuilders[2], which builds HeaderSent. A state of 0 (none set), a
// number past the last state, epoch 0, or a missing or refused authenticator all fail before any
// building starts.
template <class R>
bool BuildFrom(const R& r, std::optional<V1State>& out) {
  out.reset();
  if (r.state == 0 || r.state > kBuilders<R>.size() || r.epoch == 0 ||
      !r.auth) {
    return false;
  }
  std::optional<Authenticator> auth = Authenticator::FromRecord(*r.auth);
  if (!auth) {
    return false;
  }
  return kBuilders<R>[r.state - 1](r, *auth, out);
}

// A coder's 16 lanes, each written straight from the coder into the state.
void WriteLanes(StateWriter& w, uint32_t field, const auto& coder) {
  // Each lane's byte size is given first, so the coder writes straight into the output without a
  // copy.
  for (size_t j = 0; j < kLanes; j++) {
    w.BytesPresentWith(field, coder.LaneByteSize(j),
                       [&](uint8_t* out) { coder.WriteLane(j, out); });
  }
}

// An encoder is stored as its index in field 1 and its lanes in field 2 before it has polynomials,
// or in field 3 once it has them, so the field number records the lanes' kind.
void WriteCoder(StateWriter& w, uint32_t field, const ChunkEncoder& e) {
  const size_t at = w.BeginMessage(field);
  w.Uint32(1, e.idx());
  WriteLanes(w, e.has_polys() ? 3 : 2, e);
  w.EndMessage(at);
}

// A decoder is stored as its value count, its lane count, its lanes, and whether it is complete.
void WriteCoder(StateWriter& w, uint32_t field, const ChunkDecoder& d) {
  const size_t at = w.BeginMessage(field);
  w.Uint32(1, d.num_values());
  w.Uint32(2, static_cast<uint32_t>(kLanes));
  WriteLanes(w, 3, d);
  w.Bool(4, d.Complete());
  w.EndMessage(at);
}

}  // namespace

// Number 0 and numbers past the last state both give an empty layout.
StoredLayout LayoutOfStoredState(uint32_t number) {
  return number < kLayouts.size() ? kLayouts[number] : StoredLayout{};
}

// Field 3 wraps the one-of field numbered index + 1. Inside it, field 1 holds the epoch, the
// authenticator's keys as field 2, and the byte members from field 3 on; the coders follow as
// fields 2 and 3.
void WriteState(StateWriter& w, const V1State& state) {
  const size_t inner_at = w.BeginMessage(3);
  std::visit(
      [&]<class State>(const State& s) {
        const size_t state_at =
            w.BeginMessage(static_cast<uint32_t>(state.index() + 1));
        const size_t uc_at = w.BeginMessage(1);
        w.Uint64(1, s.epoch);
        const size_t auth_at = w.BeginMessage(2);
        w.Bytes(1, ByteView(s.auth.root_key));
        w.Bytes(2, ByteView(s.auth.mac_key));
        w.EndMessage(auth_at);
        uint32_t field = 3;
        ForEachField(typename StoredFields<State>::Bytes{}, [&]<class Field>() {
          w.Bytes(field++, Storage(s.*Field::kMember));
        });
        w.EndMessage(uc_at);
        field = 2;
        ForEachField(
            typename StoredFields<State>::Coders{},
            [&]<class Field>() { WriteCoder(w, field++, s.*Field::kMember); });
        w.EndMessage(state_at);
      },
      state);
  w.EndMessage(inner_at);
}

// A null part is left out; the parts present are written in the order version negotiation, chain,
// state.
SecretBytes EncodeState(const VersionNegotiationRecord* version_negotiation,
                        const ChainRecord* chain,
                        const V1State* inner) {
  return proto::pb::EncodeMeasured([&](StateWriter& w) {
    if (version_negotiation) WriteVersionNegotiation(w, *version_negotiation);
    if (chain) WriteChain(w, *chain);
    if (inner) WriteState(w, *inner);
  });
}

// Gives nullopt for any record that BuildFrom refuses.
std::optional<V1State> FromRecord(const V1StateRecord& r) {
  std::optional<V1State> out;
  BuildFrom(r, out);
  return out;
}

// Builds into the caller's optional, which BuildFrom resets first, so a failure leaves it empty.
bool FromRecord(const V1StateView& r, std::optional<V1State>& out) {
  return BuildFrom(r, out);
}

// Writes the state and decodes it back, so the record is what the stored bytes of this state would
// read as.
V1StateRecord ToRecord(const V1State& state) {
  const SecretBytes bytes =
      proto::pb::EncodeMeasured([&](StateWriter& w) { WriteState(w, state); });
  PqRatchetStateRecord record;
  const bool read = Decode(bytes, &record);
  (void)read;  // what WriteState writes always reads back
  return std::move(*record.inner);
}

}  // namespace velmo::pq
