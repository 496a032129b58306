/*
 * Simulates two parties exchanging messages over a network that loses, duplicates, delays and
 * reorders them, driven by one seeded generator so a given config repeats exactly. Run picks a
 * sender, either at random or in bursts, and each send advances a logical clock. Surviving copies
 * wait in a queue ordered by due time and then by scheduling order, and are handed to the other
 * side through the Send, CanSend and Deliver hooks.
 */
#include "protocol/tests/lossy_network.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmo::testing {

LossyNetwork::LossyNetwork(const NetworkConfig& config,
                           const NetworkBounds& bounds)
    : config_(config), bounds_(bounds), gen_(config.seed) {}

void LossyNetwork::Run() {
  const int n = config_.messages_per_side;
  int sent[2] = {0, 0};
  int who = 0;
  int burst_left = 0;
  while (sent[0] < n || sent[1] < n) {
    if (config_.bursts) {
      // A burst also ends early when its sender has nothing left, and everything in flight is
      // delivered between bursts.
      if (burst_left == 0 || sent[who] == n) {
        DeliverAll();
        // The turn passes to the other side only if it still has messages to send.
        who = sent[1 - who] < n ? 1 - who : who;
        burst_left = BurstLength();
      }
      burst_left--;
    } else {
      who = static_cast<int>(gen_() % 2);
      if (sent[who] == n) who = 1 - who;
    }
    if (!CanSend(who)) who = 1 - who;
    SendFrom(who);
    sent[who]++;
    DeliverDue();
    if (::testing::Test::HasFatalFailure()) return;
  }
  // Messages still in flight once both sides have sent everything are all delivered.
  DeliverAll();
}

int LossyNetwork::BurstLength() {
  std::uniform_real_distribution<double> u(0, 1);
  if (u(gen_) < config_.long_burst_rate) {
    return bounds_.long_burst_min +
           static_cast<int>(gen_() % bounds_.long_burst_spread);
  }
  return 1 + static_cast<int>(gen_() % config_.max_short_burst);
}

// A run without long delays draws nothing for them.
uint64_t LossyNetwork::Delay() {
  std::uniform_real_distribution<double> u(0, 1);
  if (config_.long_delay_rate > 0 && u(gen_) < config_.long_delay_rate) {
    // The modulo includes the bound, so delays run from 0 to max_long_delay.
    return gen_() % (bounds_.max_long_delay + 1);
  }
  return gen_() % (bounds_.max_short_delay + 1);
}

void LossyNetwork::SendFrom(int who) {
  const size_t id = from_.size();
  from_.push_back(who);
  Send(who, id);
  if (::testing::Test::HasFatalFailure()) return;
  std::uniform_real_distribution<double> u(0, 1);
  // Loss and duplication are drawn separately: a message can arrive zero, one or two times, and a
  // lost one may still arrive once through its duplicate.
  if (u(gen_) >= config_.loss_rate) Schedule(id);
  if (u(gen_) < config_.dup_rate) Schedule(id);
  clock_++;
}

void LossyNetwork::Schedule(size_t id) {
  // The order_ counter breaks ties between copies due at the same time, so they leave in the order
  // they were scheduled.
  in_flight_.emplace(std::make_pair(clock_ + Delay(), order_++), id);
}

void LossyNetwork::DeliverDue() {
  while (!in_flight_.empty() && in_flight_.begin()->first.first <= clock_) {
    DeliverFirst();
    if (::testing::Test::HasFatalFailure()) return;
  }
}

void LossyNetwork::DeliverAll() {
  while (!in_flight_.empty()) {
    DeliverFirst();
    if (::testing::Test::HasFatalFailure()) return;
  }
}

void LossyNetwork::DeliverFirst() {
  const size_t id = in_flight_.begin()->second;
  in_flight_.erase(in_flight_.begin());
  const int to = 1 - from_[id];
  // A delivery counts as reordered when a later id already reached that side, which includes late
  // duplicates.
  if (id < last_delivered_[to]) reordered_++;
  last_delivered_[to] = std::max(last_delivered_[to], id);
  Deliver(id, to);
}

}  // namespace velmo::testing
