// The exchange state and the chain edited where they lie in the stored
// state's bytes.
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

#include "protocol/pq/chain.h"
#include "protocol/pq/chunk_code.h"
#include "protocol/pq/exchange.h"
#include "protocol/pq/message.h"
#include "protocol/pq/records.h"

namespace velmo::pq {

class EditedExchange {
 public:
  // User-provided, so that emplacing one does not zero all of it (two
  // coders of sixteen views each) before its members set themselves.
  EditedExchange() {}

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

// The chain, edited the same way. An established session's message takes
// the next key of one direction of one epoch, which changes that
// direction's counter and chain key and nothing else: an EditedChain reads
// a stored chain that is exactly in WriteChain's form, takes such a key
// there, and writes the chain by copying every other byte. Any other step
// (a new epoch, sending moving to a newer one, keys skipped, a kept key
// taken, kept keys trimmed, or an error) decodes the chain and runs chain.h
// on it, so the result and the bytes written are the same either way.
class EditedChain {
 public:
  EditedChain() {}  // as EditedExchange's
  // A chain that was not read from stored bytes (StartChain's).
  explicit EditedChain(ChainRecord chain) : decoded_(std::move(chain)) {}

  // Read takes the value of field 2 of a stored state. False unless it is
  // in exactly the form WriteChain writes and passes ChainIsWellFormed.
  [[nodiscard]] bool Read(ByteView value);

  // As the functions of chain.h on the chain this stands for.
  Status AddEpoch(uint64_t epoch, ByteView epoch_secret);
  Result<IndexedKey> SendKey(uint64_t epoch);
  Result<MessageKey> RecvKey(uint64_t epoch, uint32_t index, uint32_t max_jump);

  // Write writes the chain as WriteChain writes the chain it stands for.
  void Write(StateWriter& w) const;

 private:
  // One direction of a stored epoch: the whole field, and its values.
  struct Direction {
    ByteView whole;
    uint32_t ctr = 0;
    ByteView next;
    ByteView prev;
    ByteView prev_field;  // field 3 from its key on; empty when not written
  };
  struct Link {
    ByteView whole;
    Direction send, recv;
  };

  std::optional<Link> LinkOf(uint64_t epoch) const;
  static bool ReadLink(ByteView whole, ByteView value, Link* link);
  // Takes the next key of one direction of `link` where it lies.
  MessageKey Move(const Link& link, uint64_t epoch, bool send);
  ChainRecord& Decoded();

  ByteView stored_;  // field 2's value as read; empty once decoded
  uint64_t current_epoch_ = 0;
  uint64_t send_epoch_ = 0;
  uint64_t links_ = 0;
  ByteView links_bytes_;  // every field 3, back to back
  uint32_t max_jump_ = 0;
  uint32_t max_ooo_keys_ = 0;

  // The direction a step moved, as it stands now (no kept keys: those are
  // copied from `moved_.prev_field`).
  std::optional<Link> moved_;
  uint64_t moved_link_ = 0;  // its place in the chain's links
  bool moved_send_ = false;
  EpochDirectionRecord moved_to_;

  std::optional<ChainRecord> decoded_;
};

inline void WriteChain(StateWriter& w, const EditedChain& chain) {
  chain.Write(w);
}
inline Status AddEpoch(EditedChain& chain, uint64_t epoch, ByteView secret) {
  return chain.AddEpoch(epoch, secret);
}
inline Result<IndexedKey> SendKey(EditedChain& chain, uint64_t epoch) {
  return chain.SendKey(epoch);
}
inline Result<MessageKey> RecvKey(EditedChain& chain,
                                  uint64_t epoch,
                                  uint32_t index,
                                  uint32_t max_jump) {
  return chain.RecvKey(epoch, index, max_jump);
}

}  // namespace velmo::pq
