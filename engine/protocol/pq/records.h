// The stored form of the post-quantum ratchet: `PqRatchetState` and its inner
// messages, field for field, as plain structures. Readers merge repeated
// embedded messages and skip unknown fields (the conventions of every stored
// record); they check the wire format only. What the values must satisfy is
// checked where they are turned into working state (chain.h, exchange.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "crypto/secure_bytes.h"
#include "protocol/key_bytes.h"
#include "protocol/protobuf.h"

namespace velmo::pq {

using crypto::Bytes;
using crypto::ByteView;
using crypto::SecretBytes;

struct ChainParamsRecord {
  uint32_t max_jump = 0;      // 0: the default
  uint32_t max_ooo_keys = 0;  // 0: the default
};

struct VersionNegotiationRecord {
  proto::KeyBytes auth_key;
  uint64_t direction = 0;
  uint64_t min_version = 0;
  std::optional<ChainParamsRecord> chain_params;
};

struct EpochDirectionRecord {
  uint32_t ctr = 0;
  proto::KeyBytes next;  // 32 bytes, or empty once the direction is retired
  SecretBytes prev;      // kept keys, 36 bytes each: BE32 counter, then the key
};

struct EpochRecord {
  std::optional<EpochDirectionRecord> send;
  std::optional<EpochDirectionRecord> recv;
};

struct ChainRecord {
  uint64_t direction = 0;
  uint64_t current_epoch = 0;
  std::vector<EpochRecord> links;  // oldest first; the last is current_epoch
  proto::KeyBytes next_root;
  uint64_t send_epoch = 0;
  std::optional<ChainParamsRecord> params;
};

// The exchange state's messages come in two forms: owning (the records
// below, for building and inspecting states in tests and tools) and parsed
// (byte strings view the bytes they were read from), which is how the
// ratchet reads the stored state on every message before it builds the
// working state (exchange.h) from it.
template <class Secret>
struct BasicAuthenticatorRecord {
  Secret root_key;
  Secret mac_key;
};

// LaneViews holds the repeated lanes of an encoder or decoder in a viewing
// record. Encoders and decoders have 16 lanes; anything beyond that is
// counted but not kept, and no lane count other than 16 is accepted later.
class LaneViews {
 public:
  ByteView& emplace_back() {
    if (n_ < kLimit) return views_[n_++];
    return views_[kLimit - 1];
  }
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  const ByteView* begin() const { return views_.data(); }
  const ByteView* end() const { return views_.data() + n_; }

 private:
  static constexpr size_t kLimit = 17;
  std::array<ByteView, kLimit> views_{};
  size_t n_ = 0;
};

template <class Lanes>
struct BasicEncoderRecord {
  uint32_t idx = 0;
  Lanes pts;
  Lanes polys;
};

template <class Lanes>
struct BasicDecoderRecord {
  uint32_t pts_needed = 0;
  uint32_t polys = 0;
  Lanes pts;
  bool is_complete = false;
};

// Where a stored state keeps its byte strings (fields 3 to 5 of `uc`) and
// its chunk coders (fields 2 and 3 of the state's message). Which state
// holds what is described once, beside the states (exchange.h).
inline constexpr uint32_t kStoredStates = 11;
enum class Slot : uint8_t { kNone, kEk, kDk, kHdr, kEs, kCt1 };
enum class StoredCoder : uint8_t { kNone, kEncoder, kDecoder };
struct StoredLayout {
  Slot uc[3] = {};
  StoredCoder field2 = StoredCoder::kNone;
  StoredCoder field3 = StoredCoder::kNone;
  // The fixed sizes of the byte strings, and the values of the objects the
  // coders carry, that a state of this kind must have to load.
  uint16_t uc_bytes[3] = {};
  uint32_t field2_values = 0;
  uint32_t field3_values = 0;
};

// V1StateRecord is the one-of `inner_state`: `state` is the number of the
// field that is set (1 `KeysUnsampled` ... 11 `Ct2Sampled`). The `uc` message
// differs per state in which of ek, dk, hdr, es and ct1 it carries and under
// which numbers; fields 2 and 3 hold at most one encoder and one decoder.
template <class Secret, class Plain, class Lanes>
struct BasicV1StateRecord {
  uint32_t state = 0;
  uint64_t epoch = 0;
  std::optional<BasicAuthenticatorRecord<Secret>> auth;
  Plain ek;
  Secret dk;
  Plain hdr;
  Secret es;
  Plain ct1;
  std::optional<BasicEncoderRecord<Lanes>> encoder;
  std::optional<BasicDecoderRecord<Lanes>> decoder;
};

using AuthenticatorRecord = BasicAuthenticatorRecord<SecretBytes>;
using EncoderRecord = BasicEncoderRecord<std::vector<Bytes>>;
using DecoderRecord = BasicDecoderRecord<std::vector<Bytes>>;
using V1StateRecord =
    BasicV1StateRecord<SecretBytes, Bytes, std::vector<Bytes>>;
using V1StateView = BasicV1StateRecord<ByteView, ByteView, LaneViews>;

template <class Inner>
struct BasicPqRatchetStateRecord {
  std::optional<VersionNegotiationRecord> version_negotiation;
  std::optional<ChainRecord> chain;
  std::optional<Inner> inner;
};

using PqRatchetStateRecord = BasicPqRatchetStateRecord<V1StateRecord>;
// The exchange state views the decoded bytes, which must outlive it.
using PqRatchetStateView = BasicPqRatchetStateRecord<V1StateView>;

// Decode reads a `PqRatchetState`; false when the bytes break the wire format
// (an empty string is a valid, empty state).
[[nodiscard]] bool Decode(ByteView in, PqRatchetStateRecord* out);
[[nodiscard]] bool Decode(ByteView in, PqRatchetStateView* out);
// DecodeField reads the value of field 1 or 2 of a `PqRatchetState` (the
// bytes inside its length) as Decode reads a single occurrence of it, for
// readers that take the state field by field.
[[nodiscard]] bool DecodeField(ByteView value, VersionNegotiationRecord* out);
[[nodiscard]] bool DecodeField(ByteView value, ChainRecord* out);
// Encode writes it in ascending field order; cannot fail.
SecretBytes Encode(const PqRatchetStateRecord& state);

// The writers of the working state use these for its first two fields.
using StateWriter = proto::pb::Writer<proto::pb::RoomBuffer>;
void WriteVersionNegotiation(StateWriter& w, const VersionNegotiationRecord& v);
void WriteChain(StateWriter& w, const ChainRecord& chain);

}  // namespace velmo::pq
