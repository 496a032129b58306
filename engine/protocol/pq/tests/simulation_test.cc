// Two ratchets over a lossy network that reorders (within 2000 positions)
// and duplicates: every message accepted gives both sides the same key,
// duplicates are refused, the exchange completes epoch after epoch, each
// stored state survives a trip through its encoding, and every step edited
// in place gives what the converting path gives.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "protocol/pq/exchange.h"
#include "protocol/pq/message.h"
#include "protocol/pq/ratchet.h"
#include "protocol/pq/records.h"
#include "protocol/tests/lossy_network.h"
#include "tests/both_paths.h"

namespace velmo::pq {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

struct Config {
  const char* name;
  // With bursts nothing arrives after its sender's peer has answered;
  // interleaved, late messages may outlive the epoch they belong to.
  velmo::testing::NetworkConfig network;
};

// Long bursts are 1000 to 2499 messages; messages arrive up to 5 positions
// late, the long-delayed ones up to 2000.
constexpr velmo::testing::NetworkBounds kBounds{1000, 1500, 2000, 5};

void PrintTo(const Config& c, std::ostream* os) {
  *os << c.name;
}

struct Sent {
  Bytes message;
  std::optional<MessageKey> key;
  bool arrived = false;  // a copy was delivered already
  bool accepted = false;
};

struct Stats {
  int keyed = 0;
  int duplicates_refused = 0;
  int stale = 0;
  std::set<std::string> states;
};

std::string ToString(ByteView b) {
  return std::string(b.begin(), b.end());
}

// The state must read back and write out to the very same bytes, through the
// record, through the working form of the exchange state, and through the
// viewing form the ratchet itself uses.
void ExpectRoundTrip(const SecretBytes& state) {
  PqRatchetStateRecord r;
  ASSERT_TRUE(Decode(state, &r));
  ASSERT_EQ(ToString(state), ToString(Encode(r)));
  PqRatchetStateView view;
  ASSERT_TRUE(Decode(state, &view));
  std::optional<V1State> working;
  if (r.inner) {
    std::optional<V1State> v = FromRecord(*r.inner);
    ASSERT_TRUE(v.has_value());
    r.inner = ToRecord(*v);
    ASSERT_EQ(ToString(state), ToString(Encode(r)));
    ASSERT_TRUE(FromRecord(*view.inner, working));
  }
  ASSERT_EQ(ToString(state),
            ToString(EncodeState(
                r.version_negotiation ? &*r.version_negotiation : nullptr,
                r.chain ? &*r.chain : nullptr, working ? &*working : nullptr)));
}

class Simulation : public velmo::testing::LossyNetwork {
 public:
  explicit Simulation(const Config& config)
      : LossyNetwork(config.network, kBounds),
        config_(config),
        rng_(config.network.seed) {
    uint8_t auth[32];
    rng_.Fill(auth);
    for (uint32_t who = 0; who < 2; who++) {
      state_[who] = CreateState({ByteView(auth), who}).value();
    }
  }

  const Stats& stats() const { return stats_; }
  uint64_t CompletedEpochs() const {
    uint64_t done = UINT64_MAX;
    for (const SecretBytes& s : state_) {
      PqRatchetStateRecord r;
      EXPECT_TRUE(Decode(s, &r));
      done = std::min(done, r.chain ? r.chain->current_epoch : 0);
    }
    return done;
  }

 private:
  void Send(int who, size_t) override {
    ASSERT_EQ("", testing::SendDifference(state_[who], rng_));
    Result<SendResult> r = pq::Send(state_[who], rng_);
    ASSERT_TRUE(r.ok()) << r.error().message;
    state_[who] = std::move(r->state);
    ExpectRoundTrip(state_[who]);
    Note(who);
    sent_.push_back({std::move(r->message), std::move(r->key)});
  }

  void Deliver(size_t id, int to) override {
    Sent& s = sent_[id];
    const Message m = DecodeMessage(s.message).value();
    ASSERT_EQ("", testing::ReceiveDifference(state_[to], s.message));
    Result<ReceiveResult> r = Receive(state_[to], s.message);
    SCOPED_TRACE(::testing::Message()
                 << config_.name << ": message " << id << " from " << 1 - to
                 << ", epoch " << m.epoch << ", index " << m.index);

    if (s.arrived) {
      // A second copy: refused if the first one took a key.
      if (s.accepted && s.key) {
        ASSERT_FALSE(r.ok());
        if (r.error().code == ErrorCode::kKeyAlreadyRequested) {
          EXPECT_EQ("Key already requested: " + std::to_string(m.index),
                    r.error().message);
          stats_.duplicates_refused++;
        } else {
          ExpectStale(to, m, r.error());
        }
        return;
      }
      if (!r.ok()) {
        ExpectStale(to, m, r.error());
        return;
      }
    } else if (!r.ok()) {
      s.arrived = true;
      ExpectStale(to, m, r.error());
      stats_.stale++;
      return;
    } else {
      ASSERT_EQ(s.key.has_value(), r->key.has_value());
      if (s.key) {
        ASSERT_TRUE(crypto::ct_equal(ByteView(*s.key), ByteView(*r->key)));
        stats_.keyed++;
      }
    }
    s.arrived = true;
    s.accepted = true;
    state_[to] = std::move(r->state);
    ExpectRoundTrip(state_[to]);
    Note(to);
  }

  // A message may be refused only because the receiver has moved two epochs
  // on and dropped the chain epoch it was sent with; never with bursts,
  // where nothing arrives after its sender's peer has answered.
  void ExpectStale(int to, const Message& m, const Error& e) {
    ASSERT_FALSE(config_.network.bursts) << e.message;
    ASSERT_EQ(ErrorCode::kEpochOutOfRange, e.code) << e.message;
    PqRatchetStateRecord r;
    ASSERT_TRUE(Decode(state_[to], &r));
    ASSERT_TRUE(r.chain.has_value());
    const uint64_t oldest =
        r.chain->current_epoch - (r.chain->links.size() - 1);
    EXPECT_LT(m.epoch - 1, oldest);
    EXPECT_EQ("epoch not in valid range: " + std::to_string(m.epoch - 1),
              e.message);
  }

  void Note(int who) {
    PqRatchetStateRecord r;
    ASSERT_TRUE(Decode(state_[who], &r));
    ASSERT_TRUE(r.inner.has_value());
    stats_.states.insert(std::string(StateName(*FromRecord(*r.inner))));
  }

  Config config_;
  crypto::SeededRng rng_;
  SecretBytes state_[2];
  std::vector<Sent> sent_;  // by message id
  Stats stats_;
};

class SimulationTest : public ::testing::TestWithParam<Config> {};

TEST_P(SimulationTest, BothSidesAgreeOnEveryKey) {
  const Config& config = GetParam();
  Simulation sim(config);
  sim.Run();
  ASSERT_FALSE(HasFatalFailure());
  const Stats& s = sim.stats();
  const uint64_t epochs = sim.CompletedEpochs();
  std::cout << config.name << ": " << s.keyed << " keyed messages agreed, "
            << sim.reordered() << " arrived out of order, "
            << s.duplicates_refused << " duplicates refused, " << s.stale
            << " outlived their epoch, " << epochs << " epochs completed\n";
  EXPECT_GE(epochs, 10u);
  EXPECT_EQ(11u, s.states.size());
  EXPECT_GT(s.duplicates_refused, 0);
  EXPECT_GT(sim.reordered(), 0);
  // Nearly every message that was not lost took its key.
  EXPECT_GT(s.keyed, config.network.messages_per_side * 2 * 8 / 10);
}

const int kMessages = kSanitized ? 3000 : 10000;

INSTANTIATE_TEST_SUITE_P(
    Seeded,
    SimulationTest,
    ::testing::Values(
        // Sanitized builds send fewer messages, so their bursts are shorter
        // to complete as many epochs.
        Config{"bursts",
               {11, kMessages, true, kSanitized ? 20 : 120,
                kSanitized ? 0.01 : 0.04, 0.05, 0.03, 0.3}},
        Config{"interleaved", {12, kMessages, false, 0, 0, 0.05, 0.03, 0.02}}),
    [](const ::testing::TestParamInfo<Config>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace velmo::pq
