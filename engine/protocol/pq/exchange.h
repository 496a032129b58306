// The key exchange of the post-quantum ratchet (version 1): the eleven
// states, what each sends and how each reacts to what arrives.
//
// Each epoch one side (the key side) generates an ML-KEM-768 key pair and
// sends its header and encapsulation-key vector in chunks; the other (the
// ciphertext side) encapsulates in two steps as the parts arrive and sends
// the two ciphertext parts back. Both derive the epoch secret; then the
// roles swap. Direction 0 starts as key side, direction 1 as ciphertext side.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>

#include "crypto/mlkem768.h"
#include "crypto/random.h"
#include "protocol/pq/authenticator.h"
#include "protocol/pq/chunk_code.h"
#include "protocol/pq/error.h"
#include "protocol/pq/message.h"
#include "protocol/pq/records.h"
#include "protocol/protobuf.h"

namespace velmo::pq {

namespace kem = crypto::mlkem768;

using KemVector = std::array<uint8_t, kem::kVectorBytes>;

// The states, numbered as the one-of field that stores them. Field names
// follow the stored form: ek is the encapsulation-key vector, dk the
// decapsulation key, hdr the header, es the state between the two
// encapsulation steps, ct1 ciphertext part 1.
struct KeysUnsampled {
  uint64_t epoch;
  Authenticator auth;
};
struct KeysSampled {
  uint64_t epoch;
  Authenticator auth;
  KemVector ek;
  kem::DecapsulationKey dk;
  ChunkEncoder sending_hdr;
};
struct HeaderSent {
  uint64_t epoch;
  Authenticator auth;
  kem::DecapsulationKey dk;
  ChunkEncoder sending_ek;
  ChunkDecoder receiving_ct1;
};
struct Ct1Received {
  uint64_t epoch;
  Authenticator auth;
  kem::DecapsulationKey dk;
  kem::Ciphertext1 ct1;
  ChunkEncoder sending_ek;
};
struct EkSentCt1Received {
  uint64_t epoch;
  Authenticator auth;
  kem::DecapsulationKey dk;
  kem::Ciphertext1 ct1;
  ChunkDecoder receiving_ct2;
};
struct NoHeaderReceived {
  uint64_t epoch;
  Authenticator auth;
  ChunkDecoder receiving_hdr;
};
struct HeaderReceived {
  uint64_t epoch;
  Authenticator auth;
  kem::Header hdr;
  ChunkDecoder receiving_ek;
};
struct Ct1Sampled {
  uint64_t epoch;
  Authenticator auth;
  kem::Header hdr;
  kem::EncapsulationState es;
  kem::Ciphertext1 ct1;
  ChunkEncoder sending_ct1;
  ChunkDecoder receiving_ek;
};
struct EkReceivedCt1Sampled {
  uint64_t epoch;
  Authenticator auth;
  kem::EncapsulationState es;
  KemVector ek;
  kem::Ciphertext1 ct1;
  ChunkEncoder sending_ct1;
};
struct Ct1Acknowledged {
  uint64_t epoch;
  Authenticator auth;
  kem::Header hdr;
  kem::EncapsulationState es;
  kem::Ciphertext1 ct1;
  ChunkDecoder receiving_ek;
};
struct Ct2Sampled {
  uint64_t epoch;
  Authenticator auth;
  ChunkEncoder sending_ct2;
};

using V1State = std::variant<KeysUnsampled,
                             KeysSampled,
                             HeaderSent,
                             Ct1Received,
                             EkSentCt1Received,
                             NoHeaderReceived,
                             HeaderReceived,
                             Ct1Sampled,
                             EkReceivedCt1Sampled,
                             Ct1Acknowledged,
                             Ct2Sampled>;

// The objects the coders carry, in 16-bit values.
inline constexpr size_t kHeaderObjectValues =
    (kem::kHeaderBytes + kMacBytes) / 2;
inline constexpr size_t kVectorValues = kem::kVectorBytes / 2;
inline constexpr size_t kCt1Values = kem::kCiphertext1Bytes / 2;
inline constexpr size_t kCt2ObjectValues =
    (kem::kCiphertext2Bytes + kMacBytes) / 2;

// Which fields each state holds and where its stored form keeps them: the
// byte strings go under fields 3, 4 and 5 of `uc` in the order listed (`Slot`
// names them in the stored records), the chunk coders under fields 2 and 3
// of the state's message. This list is the only description of the stored
// states: reading, writing and the stored records all follow it, so a state
// and its stored form cannot disagree.
template <Slot S, auto Member>
struct BytesField {
  static constexpr Slot kSlot = S;
  static constexpr auto kMember = Member;
};
template <auto Member, size_t Values>
struct CoderField {
  static constexpr auto kMember = Member;
  static constexpr size_t kValues = Values;
};
template <class... Fields>
struct FieldList {};

template <class State>
struct StoredFields;
template <>
struct StoredFields<KeysUnsampled> {
  using Bytes = FieldList<>;
  using Coders = FieldList<>;
};
template <>
struct StoredFields<KeysSampled> {
  using Bytes = FieldList<BytesField<Slot::kEk, &KeysSampled::ek>,
                          BytesField<Slot::kDk, &KeysSampled::dk>>;
  using Coders =
      FieldList<CoderField<&KeysSampled::sending_hdr, kHeaderObjectValues>>;
};
template <>
struct StoredFields<HeaderSent> {
  using Bytes = FieldList<BytesField<Slot::kDk, &HeaderSent::dk>>;
  using Coders = FieldList<CoderField<&HeaderSent::sending_ek, kVectorValues>,
                           CoderField<&HeaderSent::receiving_ct1, kCt1Values>>;
};
template <>
struct StoredFields<Ct1Received> {
  using Bytes = FieldList<BytesField<Slot::kDk, &Ct1Received::dk>,
                          BytesField<Slot::kCt1, &Ct1Received::ct1>>;
  using Coders = FieldList<CoderField<&Ct1Received::sending_ek, kVectorValues>>;
};
template <>
struct StoredFields<EkSentCt1Received> {
  using Bytes = FieldList<BytesField<Slot::kDk, &EkSentCt1Received::dk>,
                          BytesField<Slot::kCt1, &EkSentCt1Received::ct1>>;
  using Coders = FieldList<
      CoderField<&EkSentCt1Received::receiving_ct2, kCt2ObjectValues>>;
};
template <>
struct StoredFields<NoHeaderReceived> {
  using Bytes = FieldList<>;
  using Coders = FieldList<
      CoderField<&NoHeaderReceived::receiving_hdr, kHeaderObjectValues>>;
};
template <>
struct StoredFields<HeaderReceived> {
  using Bytes = FieldList<BytesField<Slot::kHdr, &HeaderReceived::hdr>>;
  using Coders =
      FieldList<CoderField<&HeaderReceived::receiving_ek, kVectorValues>>;
};
template <>
struct StoredFields<Ct1Sampled> {
  using Bytes = FieldList<BytesField<Slot::kHdr, &Ct1Sampled::hdr>,
                          BytesField<Slot::kEs, &Ct1Sampled::es>,
                          BytesField<Slot::kCt1, &Ct1Sampled::ct1>>;
  using Coders =
      FieldList<CoderField<&Ct1Sampled::sending_ct1, kCt1Values>,
                CoderField<&Ct1Sampled::receiving_ek, kVectorValues>>;
};
template <>
struct StoredFields<EkReceivedCt1Sampled> {
  using Bytes = FieldList<BytesField<Slot::kEs, &EkReceivedCt1Sampled::es>,
                          BytesField<Slot::kEk, &EkReceivedCt1Sampled::ek>,
                          BytesField<Slot::kCt1, &EkReceivedCt1Sampled::ct1>>;
  using Coders =
      FieldList<CoderField<&EkReceivedCt1Sampled::sending_ct1, kCt1Values>>;
};
template <>
struct StoredFields<Ct1Acknowledged> {
  using Bytes = FieldList<BytesField<Slot::kHdr, &Ct1Acknowledged::hdr>,
                          BytesField<Slot::kEs, &Ct1Acknowledged::es>,
                          BytesField<Slot::kCt1, &Ct1Acknowledged::ct1>>;
  using Coders =
      FieldList<CoderField<&Ct1Acknowledged::receiving_ek, kVectorValues>>;
};
template <>
struct StoredFields<Ct2Sampled> {
  using Bytes = FieldList<>;
  using Coders =
      FieldList<CoderField<&Ct2Sampled::sending_ct2, kCt2ObjectValues>>;
};

// The layout of the state stored under one-of field `number` (1 to 11; 0
// and anything larger are no state and have the empty layout).
StoredLayout LayoutOfStoredState(uint32_t number);

// WriteState writes `state` as the member of the one-of it is (field
// index + 1), straight from the working form.
void WriteState(StateWriter& w, const V1State& state);

// EncodeState gives the bytes of a whole state from its working parts, each
// absent when null.
SecretBytes EncodeState(const VersionNegotiationRecord* version_negotiation,
                        const ChainRecord* chain,
                        const V1State* inner);

// InitialState is epoch 1 with the authenticator made from the
// authentication key: direction 0 in KeysUnsampled, direction 1 in
// NoHeaderReceived waiting for a header.
V1State InitialState(uint32_t direction, ByteView auth_key);

uint64_t EpochOf(const V1State& state);
std::string_view StateName(const V1State& state);

// An epoch secret a step produced, and the epoch it belongs to.
struct EpochSecretOf {
  uint64_t epoch;
  EpochSecret secret;
};

struct SendOutcome {
  MessageType type = MessageType::kNone;
  std::optional<Chunk> chunk;
  std::optional<EpochSecretOf> secret;
};

// SendStep advances `state` for one outgoing message. Draws randomness only
// in KeysUnsampled (64 bytes) and HeaderReceived (32 bytes).
SendOutcome SendStep(V1State& state, crypto::Rng& rng);

// ReceiveStep advances `state` for one incoming message. On failure ("MAC
// verification failed", "Erroneous data received from remote party", "epoch
// not in valid range: {}") `state` may be partly changed: callers work on a
// copy.
Result<std::optional<EpochSecretOf>> ReceiveStep(V1State& state,
                                                 const Message& message);

// Conversion to and from the stored one-of. FromRecord checks every size
// the states rely on and gives nullopt (or false, with `out` emptied) for
// anything else; the parsed form views the bytes it was read from.
std::optional<V1State> FromRecord(const V1StateRecord& record);
[[nodiscard]] bool FromRecord(const V1StateView& record,
                              std::optional<V1State>& out);
// ToRecord gives the stored form as an owning record, for inspection.
V1StateRecord ToRecord(const V1State& state);

}  // namespace velmo::pq
