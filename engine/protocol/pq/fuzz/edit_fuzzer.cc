// The two paths of Send and Receive against each other: the state edited
// where it lies and the state converted whole (converted.h) must give the
// same result, error and bytes for every state and message, including
// states that are not in the writer's form, which the edited path must
// leave to the converting one. Input as for the receive fuzzer: a 2-byte
// state length, the state, the message; both operations run on it, and
// again on the states they return.
#include <cstdlib>

#include "fuzz/input.h"
#include "protocol/pq/ratchet.h"
#include "protocol/pq/records.h"
#include "tests/both_paths.h"

namespace {

namespace pq = velmo::pq;

// As in the receive fuzzer: a state that allows jumps of millions of keys
// would keep one input busy for minutes, in both paths alike.
bool AllowsHugeJumps(velmo::crypto::ByteView state) {
  constexpr uint32_t kMaxFuzzedJump = 1000000;
  pq::PqRatchetStateRecord r;
  if (!pq::Decode(state, &r)) {
    return false;
  }
  auto huge = [](const auto& params) {
    return params && params->max_jump > kMaxFuzzedJump;
  };
  return (r.chain && huge(r.chain->params)) ||
         (r.version_negotiation && huge(r.version_negotiation->chain_params));
}

void Check(const std::string& difference) {
  if (!difference.empty()) {
    fprintf(stderr, "the two paths differ: %s\n", difference.c_str());
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const pq::fuzz::Input in = pq::fuzz::Split({data, size});
  if (AllowsHugeJumps(in.state)) {
    return 0;
  }
  const velmo::crypto::SeededRng rng(uint64_t{1});
  Check(pq::testing::SendDifference(in.state, rng));
  Check(pq::testing::ReceiveDifference(in.state, in.message));
  // One step further on from a state this code wrote.
  pq::Result<pq::ReceiveResult> got = pq::Receive(in.state, in.message);
  if (got.ok()) {
    Check(pq::testing::SendDifference(got->state, rng));
    Check(pq::testing::ReceiveDifference(got->state, in.message));
  }
  velmo::crypto::SeededRng draw = rng;
  pq::Result<pq::SendResult> sent = pq::Send(in.state, draw);
  if (sent.ok()) {
    Check(pq::testing::SendDifference(sent->state, draw));
    Check(pq::testing::ReceiveDifference(sent->state, in.message));
  }
  return 0;
}
