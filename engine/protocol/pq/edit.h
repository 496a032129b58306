// The exchange state edited where it lies in the stored state's bytes.
//
// Most messages of an established session move one chunk coder on by a
// chunk, or change nothing of the exchange at all, and leave its kilobytes
// of ML-KEM keys and coder lanes as they are; converting those into working
// form and writing them back whole cost more than the step. An
// EditedExchange reads a stored exchange state that is exactly in the form
// WriteState gives it, takes the steps that change at most one coder, and
// writes the new state by copying every field those steps leave alone.
// Anything else (a state in another form, a step that draws randomness,
// runs ML-KEM, completes an object or changes the state's kind) is left to
// the working form (exchange.h), so the bytes written are the same either
// way.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "protocol/pq/chunk_code.h"
#include "protocol/pq/exchange.h"
#include "protocol/pq/message.h"
#include "protocol/pq/records.h"

namespace velmo::pq {

class EditedExchange {
 public:
  // Read takes the value of field 3 of a stored state. False unless it is
  // in exactly the form WriteState writes and FromRecord would load it
  // (every size and coder checked as FromRecord checks them).
  [[nodiscard]] bool Read(ByteView value);

  uint64_t epoch() const { return epoch_; }

  // Send is SendStep; nullopt (and nothing changed) for the two states
  // that draw randomness and run ML-KEM, and for an encoder's first chunk
  // past its values, which needs its polynomials.
  std::optional<SendOutcome> Send();

  // Receive is ReceiveStep; nullopt (and nothing changed) when the step
  // needs the working form: it completes an object or changes the state's
  // kind.
  std::optional<Result<std::optional<EpochSecretOf>>> Receive(
      const Message& message);

  // Write writes the state as field 3, as WriteState writes the working
  // state it stands for.
  void Write(StateWriter& w) const;

 private:
  struct Coder {
    StoredCoder kind = StoredCoder::kNone;
    uint32_t num_values = 0;
    ByteView stored;  // the whole field, copied while the coder is unchanged
    std::array<ByteView, kLanes> lanes;
    // An encoder's index, the kind of its lanes, and the lanes' fields as
    // they stand (everything after the index).
    uint32_t idx = 0;
    bool has_polys = false;
    ByteView lane_fields;
  };

  bool ReadCoder(ByteView value, Coder& c);
  Coder* Find(StoredCoder kind);
  void WriteCoder(StateWriter& w, uint32_t field, const Coder& c) const;

  uint32_t state_ = 0;  // the one-of field: 1 KeysUnsampled ... 11 Ct2Sampled
  uint64_t epoch_ = 0;
  ByteView uc_;                  // the `uc` field as stored, never changed here
  std::array<Coder, 2> coders_;  // fields 2 and 3 of the state's message
  // What a step changed: the encoder's new index, or a chunk added to the
  // decoder.
  bool encoder_moved_ = false;
  std::optional<StoredAdd> added_;
};

}  // namespace velmo::pq
