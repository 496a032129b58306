#include "protocol/pq/ratchet.h"

#include "protocol/pq/converted.h"
#include "protocol/pq/edit.h"
#include "protocol/pq/exchange.h"
#include "protocol/pq/message.h"
#include "protocol/pq/records.h"
#include "protocol/protobuf.h"

namespace velmo::pq {

namespace {

namespace pb = proto::pb;

constexpr size_t kAuthKeyBytes = 32;

// The state as a step works on it: the version negotiation decoded, the
// chain and the exchange state converted (ChainRecord, V1State) or read
// where they lie (EditedChain, EditedExchange).
template <class Chain, class Inner>
struct Working {
  std::optional<VersionNegotiationRecord> version_negotiation;
  std::optional<Chain> chain;
  std::optional<Inner> inner;
};
using Converted = Working<ChainRecord, V1State>;
using Edited = Working<EditedChain, EditedExchange>;

// The checks on the first two fields that decoding leaves to the ratchet.
bool ChainIsValid(const ChainRecord& chain) {
  return ChainIsWellFormed(chain);
}
bool ChainIsValid(const EditedChain&) {
  return true;  // EditedChain::Read checks it
}

template <class Chain, class Inner>
bool HeadIsValid(const Working<Chain, Inner>& w) {
  return (!w.version_negotiation || w.version_negotiation->direction <= 1) &&
         (!w.chain || ChainIsValid(*w.chain));
}

// Load fills `w` from the stored bytes; nullopt when that worked. The
// exchange state is read from views into `bytes` and built in place.
std::optional<Error> Load(ByteView bytes, Converted& w) {
  PqRatchetStateView record;
  if (!Decode(bytes, &record)) {
    return errors::StateDecode();
  }
  w.version_negotiation = std::move(record.version_negotiation);
  w.chain = std::move(record.chain);
  if (!HeadIsValid(w) ||
      (record.inner && !FromRecord(*record.inner, w.inner))) {
    return errors::StateDecode();
  }
  return std::nullopt;
}

// ReadForEditing fills `w` when the state can be edited where it lies: each
// field at most once and in order, the version negotiation read as Load
// reads it, the chain and the exchange state in exactly the writer's form
// (edit.h), everything Load checks passed. False sends the caller to Load,
// which gives the same result for such states too, or the error.
bool ReadForEditing(ByteView bytes, Edited& w) {
  pb::Reader r(bytes);
  uint32_t last = 0;
  while (r.Next()) {
    const uint32_t field = r.field();
    ByteView value;
    if (field <= last || field > 3 || !r.ReadMessage(&value)) {
      return false;
    }
    last = field;
    const bool read = field == 1
                          ? DecodeField(value, &w.version_negotiation.emplace())
                      : field == 2 ? w.chain.emplace().Read(value)
                                   : w.inner.emplace().Read(value);
    if (!read) {
      return false;
    }
  }
  return r.ok() && HeadIsValid(w);
}

void WriteInner(StateWriter& w, const V1State& inner) {
  WriteState(w, inner);
}
void WriteInner(StateWriter& w, const EditedExchange& inner) {
  inner.Write(w);
}

template <class Chain, class Inner>
void WriteWorking(StateWriter& out, const Working<Chain, Inner>& w) {
  if (w.version_negotiation) {
    WriteVersionNegotiation(out, *w.version_negotiation);
  }
  if (w.chain) WriteChain(out, *w.chain);
  if (w.inner) WriteInner(out, *w.inner);
}

// Store writes the state from its working form.
template <class Chain, class Inner>
SecretBytes Store(const Working<Chain, Inner>& w) {
  return pb::EncodeMeasured([&](StateWriter& out) { WriteWorking(out, w); });
}

// An edited state, written when the record holding it is written: measured
// when the step is done, so that the record knows its size, and written in
// place then. The step edits it where it will be kept, so that nothing of
// it is moved there afterwards.
class PendingState final : public proto::PendingBytes {
 public:
  explicit PendingState(proto::SharedBytes input) : input_(std::move(input)) {}

  Edited& edited() { return w_; }
  void Measure() { WriteWorking(measured_, w_); }

  size_t size() const override { return measured_.size(); }
  void WriteTo(uint8_t* out) const override {
    StateWriter w = measured_;
    pb::RoomBuffer room(std::span<uint8_t>(out, size()));
    w.Into(&room);
    WriteWorking(w, w_);
    if (room.size() != size()) pb::RoomBuffer::WroteOtherThanMeasured();
  }

 private:
  proto::SharedBytes input_;  // holds the bytes w_ views
  Edited w_;
  StateWriter measured_;  // its lengths, for writing in one pass
};

// What a step gives back as the new state: bytes of its own (Send,
// Receive), or, for a state held in a session record, shared bytes. Each
// also holds the edited form the step works on.
class OwnBytes {
 public:
  using State = SecretBytes;
  explicit OwnBytes(ByteView input) : input_(input) {}

  Edited& edited() { return edited_; }
  State Same() const { return SecretBytes(input_.begin(), input_.end()); }
  template <class Chain, class Inner>
  State New(Working<Chain, Inner>& w) const {
    return Store(w);
  }

 private:
  ByteView input_;
  Edited edited_;
};

class InRecord {
 public:
  using State = proto::SharedBytes;
  explicit InRecord(const proto::SharedBytes& input)
      : input_(input), pending_(std::make_shared<PendingState>(input)) {}

  Edited& edited() { return pending_->edited(); }
  State Same() const { return input_; }
  State New(Converted& w) const { return proto::SharedBytes(Store(w)); }
  // `w` is edited(): the pending state is complete.
  State New(Edited&) {
    pending_->Measure();
    return proto::SharedBytes(
        std::shared_ptr<const PendingState>(std::move(pending_)));
  }

 private:
  const proto::SharedBytes& input_;
  std::shared_ptr<PendingState> pending_;
};

uint64_t EpochOf(const EditedExchange& inner) {
  return inner.epoch();
}

ChainRecord StartFrom(const VersionNegotiationRecord& v) {
  return StartChain(v.auth_key, static_cast<uint32_t>(v.direction),
                    v.chain_params);
}

// The send step on either form; `step()` advances the exchange state.
template <class Keep, class Chain, class Inner, class Step>
Result<SendOutput<typename Keep::State>> SendOn(Keep& keep,
                                                Working<Chain, Inner>& w,
                                                Step step) {
  using Out = SendOutput<typename Keep::State>;
  if (!w.inner) {
    return Out{keep.Same(), {}, std::nullopt};
  }
  const uint64_t s = EpochOf(*w.inner);
  SendOutcome out = step();
  Message message{s, 0, out.type, out.chunk};

  if (!w.chain) {
    if (!w.version_negotiation) {
      return errors::ChainNotAvailable();
    }
    if (w.version_negotiation->min_version == 0) {
      // The peer may not run the ratchet at all: until it shows that it
      // does, messages carry no key. No epoch secret can arise before then,
      // since the exchange needs the peer's messages to get that far.
      if (out.secret) {
        return errors::ChainNotAvailable();
      }
      return Out{keep.New(w), EncodeMessage(message), std::nullopt};
    }
    w.chain.emplace(StartFrom(*w.version_negotiation));
  }
  if (out.secret) {
    if (Status added =
            AddEpoch(*w.chain, out.secret->epoch, out.secret->secret);
        !added.ok()) {
      return added.error();
    }
  }
  if (s == 0) {
    return errors::EpochOutOfRange(s);
  }
  Result<IndexedKey> key = SendKey(*w.chain, s - 1);
  if (!key.ok()) {
    return key.error();
  }
  message.index = key->index;
  Bytes encoded = EncodeMessage(message);
  return Out{keep.New(w), std::move(encoded), std::move(key->key)};
}

std::optional<Result<std::optional<EpochSecretOf>>> StepOn(V1State& inner,
                                                           const Message& m) {
  return ReceiveStep(inner, m);
}
std::optional<Result<std::optional<EpochSecretOf>>> StepOn(
    EditedExchange& inner,
    const Message& m) {
  return inner.Receive(m);
}

// The receive step on either form; nullopt when the edited form leaves the
// exchange's step to the working form.
template <class Keep, class Chain, class Inner>
std::optional<Result<ReceiveOutput<typename Keep::State>>> ReceiveOn(
    Keep& keep,
    ByteView message,
    uint32_t max_jump,
    Working<Chain, Inner>& w) {
  using State = typename Keep::State;
  using Out = Result<ReceiveOutput<State>>;
  if (w.inner && (message.empty() || message[0] == 0)) {
    if (!w.version_negotiation) {
      return Out(errors::VersionMismatch());
    }
    if (w.version_negotiation->min_version >= 1) {
      return Out(errors::MinimumVersion());
    }
    // The peer runs no post-quantum ratchet: neither do we, from now on.
    return Out(ReceiveOutput<State>{State(), std::nullopt});
  }
  if (!w.inner || message.empty() || message[0] > kVersion1) {
    // A later version we cannot read, or a state without the ratchet.
    return Out(ReceiveOutput<State>{keep.Same(), std::nullopt});
  }

  Result<Message> decoded = DecodeMessage(message);
  if (!decoded.ok()) {
    return Out(decoded.error());
  }
  const Message& m = *decoded;
  std::optional<Result<std::optional<EpochSecretOf>>> secret =
      StepOn(*w.inner, m);
  if (!secret) {
    return std::nullopt;
  }
  if (!secret->ok()) {
    return Out(secret->error());
  }
  if (!w.chain) {
    if (!w.version_negotiation) {
      return Out(errors::ChainNotAvailable());
    }
    w.chain.emplace(StartFrom(*w.version_negotiation));
  }
  if (const auto& s = **secret) {
    if (Status added = AddEpoch(*w.chain, s->epoch, s->secret); !added.ok()) {
      return Out(added.error());
    }
  }
  std::optional<MessageKey> key;
  if (m.epoch != 1 || m.index != 0) {
    if (m.epoch == 0) {
      return Out(errors::EpochOutOfRange(0));
    }
    Result<MessageKey> k = RecvKey(*w.chain, m.epoch - 1, m.index, max_jump);
    if (!k.ok()) {
      return Out(k.error());
    }
    key = std::move(*k);
  }
  // The first version-1 message settles the negotiation.
  w.version_negotiation.reset();
  return Out(ReceiveOutput<State>{keep.New(w), std::move(key)});
}

}  // namespace

Result<SecretBytes> CreateState(const CreateParams& p) {
  if (p.version == 0) {
    return SecretBytes();
  }
  if (p.version > 1) {
    return errors::InvalidParams("unsupported version " +
                                 std::to_string(p.version));
  }
  if (p.direction > 1) {
    return errors::InvalidParams("direction " + std::to_string(p.direction));
  }
  if (p.auth_key.size() != kAuthKeyBytes) {
    return errors::InvalidParams("authentication key of " +
                                 std::to_string(p.auth_key.size()) + " bytes");
  }
  Converted w;
  VersionNegotiationRecord& v = w.version_negotiation.emplace();
  v.auth_key.assign(p.auth_key);
  v.direction = p.direction;
  v.min_version = p.min_version;
  // The defaults are written as zeros, so a default state does not spell
  // them out.
  ChainParamsRecord& params = v.chain_params.emplace();
  if (p.max_jump != kDefaultMaxJump || p.max_ooo_keys != kDefaultMaxOooKeys) {
    params = {p.max_jump, p.max_ooo_keys};
  }
  w.inner = InitialState(p.direction, p.auth_key);
  return Store(w);
}

namespace {

template <class Keep>
Result<SendOutput<typename Keep::State>> ConvertedSend(Keep& keep,
                                                       ByteView state,
                                                       crypto::Rng& rng) {
  Converted w;
  if (std::optional<Error> failed = Load(state, w)) {
    return *std::move(failed);
  }
  return SendOn(keep, w, [&] { return SendStep(*w.inner, rng); });
}

template <class Keep>
Result<ReceiveOutput<typename Keep::State>> ConvertedReceive(
    Keep& keep,
    ByteView state,
    ByteView message,
    uint32_t max_jump) {
  Converted w;
  if (std::optional<Error> failed = Load(state, w)) {
    return *std::move(failed);
  }
  return *ReceiveOn(keep, message, max_jump, w);
}

// Both edit the state where it lies when they can, and convert it
// otherwise; both forms give the same bytes (converted.h).
template <class Keep>
Result<SendOutput<typename Keep::State>> EditedSend(Keep& keep,
                                                    ByteView state,
                                                    crypto::Rng& rng) {
  Edited& e = keep.edited();
  if (ReadForEditing(state, e)) {
    std::optional<SendOutcome> out;
    if (!e.inner || (out = e.inner->Send())) {
      return SendOn(keep, e, [&] { return *std::move(out); });
    }
  }
  return ConvertedSend(keep, state, rng);
}

template <class Keep>
Result<ReceiveOutput<typename Keep::State>> EditedReceive(Keep& keep,
                                                          ByteView state,
                                                          ByteView message,
                                                          uint32_t max_jump) {
  Edited& e = keep.edited();
  if (ReadForEditing(state, e)) {
    if (auto r = ReceiveOn(keep, message, max_jump, e)) {
      return *std::move(r);
    }
  }
  return ConvertedReceive(keep, state, message, max_jump);
}

}  // namespace

Result<SendResult> Send(ByteView state, crypto::Rng& rng) {
  OwnBytes keep(state);
  return EditedSend(keep, state, rng);
}

Result<ReceiveResult> Receive(ByteView state,
                              ByteView message,
                              uint32_t max_jump) {
  OwnBytes keep(state);
  return EditedReceive(keep, state, message, max_jump);
}

// The state's bytes are read (and written out first, if pending) before
// `state` is shared with the new state that views them.
Result<RecordSendResult> SendInRecord(const proto::SharedBytes& state,
                                      crypto::Rng& rng) {
  const ByteView bytes = state.view();
  InRecord keep(state);
  return EditedSend(keep, bytes, rng);
}

Result<RecordReceiveResult> ReceiveInRecord(const proto::SharedBytes& state,
                                            ByteView message,
                                            uint32_t max_jump) {
  const ByteView bytes = state.view();
  InRecord keep(state);
  return EditedReceive(keep, bytes, message, max_jump);
}

namespace converted {

Result<SendResult> Send(ByteView state, crypto::Rng& rng) {
  OwnBytes keep(state);
  return ConvertedSend(keep, state, rng);
}

Result<ReceiveResult> Receive(ByteView state,
                              ByteView message,
                              uint32_t max_jump) {
  OwnBytes keep(state);
  return ConvertedReceive(keep, state, message, max_jump);
}

}  // namespace converted

}  // namespace velmo::pq
