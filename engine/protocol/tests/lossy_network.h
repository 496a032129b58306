// A network between two parties that loses, delays, reorders and duplicates
// messages, driven by one seeded generator so that a run repeats exactly.
// The two-ratchet simulation and the two-device conversation run over it:
// a subclass sends a message when asked and receives each copy that
// arrives; the network decides who sends, what is lost or doubled, and
// when each copy arrives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace velmo::testing {

// What a run sends and how often the network loses, doubles and delays.
struct NetworkConfig {
  uint64_t seed;
  int messages_per_side;
  // Bursts: one side sends a run of messages, all of which arrive (in any
  // order) before the other side answers. Otherwise the sides take turns at
  // random and a late message may arrive after the answers to it.
  bool bursts;
  int max_short_burst;     // a short burst is 1 to this many messages
  double long_burst_rate;  // share of bursts that are long
  double loss_rate;
  double dup_rate;         // share of messages sent twice
  double long_delay_rate;  // share of messages delayed up to max_long_delay
};

// How long a long burst is and how late a message arrives, in positions of
// the sending order.
struct NetworkBounds {
  int long_burst_min;
  int long_burst_spread;  // a long burst: long_burst_min + [0, spread)
  uint64_t max_long_delay;
  uint64_t max_short_delay;
};

class LossyNetwork {
 public:
  LossyNetwork(const NetworkConfig& config, const NetworkBounds& bounds);
  virtual ~LossyNetwork() = default;

  // Run sends messages_per_side messages from each side and delivers every
  // copy that is not lost. It stops at the first fatal test failure.
  void Run();

  // Copies that arrived after a later message from the same side.
  int reordered() const { return reordered_; }

 protected:
  // The run's generator; a subclass may draw from it (for what it sends)
  // only inside Send and Deliver, so that the run stays one sequence.
  std::mt19937_64& gen() { return gen_; }

  // Side `who` sends message `id` (0, 1, ... in sending order).
  virtual void Send(int who, size_t id) = 0;
  // A copy of message `id` arrives at side `to`, from side 1 - to.
  virtual void Deliver(size_t id, int to) = 0;
  // Whether side `who` can send yet; when it cannot, the other side does.
  virtual bool CanSend(int /*who*/) { return true; }

 private:
  int BurstLength();
  uint64_t Delay();
  void SendFrom(int who);
  void Schedule(size_t id);
  void DeliverDue();
  void DeliverAll();
  void DeliverFirst();

  NetworkConfig config_;
  NetworkBounds bounds_;
  std::mt19937_64 gen_;
  std::vector<int> from_;  // by message id
  // Keyed by (delivery time, scheduling order).
  std::map<std::pair<uint64_t, uint64_t>, size_t> in_flight_;
  uint64_t clock_ = 0;
  uint64_t order_ = 0;
  size_t last_delivered_[2] = {0, 0};
  int reordered_ = 0;
};

}  // namespace velmo::testing
