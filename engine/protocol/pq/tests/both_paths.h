// Send and Receive against their converting path (converted.h): for tests
// and the differential fuzz target, which run both on the same input and
// want the same result to the byte.
#pragma once

#include <string>

#include "crypto/random.h"
#include "protocol/pq/converted.h"
#include "protocol/pq/ratchet.h"

namespace velmo::pq::testing {

namespace both_paths_detail {

inline std::string Describe(const Error& e) {
  return std::to_string(static_cast<int>(e.code)) + " \"" + e.message + "\"";
}

inline bool SameKey(const std::optional<MessageKey>& a,
                    const std::optional<MessageKey>& b) {
  return a.has_value() == b.has_value() &&
         (!a || crypto::ct_equal(ByteView(*a), ByteView(*b)));
}

// The difference between two results, empty when there is none.
template <class T, class SameValue>
std::string Difference(const Result<T>& got,
                       const Result<T>& want,
                       SameValue same_value) {
  if (got.ok() != want.ok()) {
    return got.ok() ? "succeeded, converting: " + Describe(want.error())
                    : Describe(got.error()) + ", converting: succeeded";
  }
  if (!got.ok()) {
    return got.error().code == want.error().code &&
                   got.error().message == want.error().message
               ? ""
               : Describe(got.error()) +
                     ", converting: " + Describe(want.error());
  }
  return same_value(*got, *want);
}

}  // namespace both_paths_detail

// SendDifference runs Send and converted::Send on `state`, each with its
// own copy of `rng`; empty when they agree on everything.
inline std::string SendDifference(ByteView state,
                                  const crypto::SeededRng& rng) {
  crypto::SeededRng a = rng, b = rng;
  return both_paths_detail::Difference(
      Send(state, a), converted::Send(state, b),
      [](const SendResult& got, const SendResult& want) -> std::string {
        if (got.state != want.state) return "state bytes differ";
        if (got.message != want.message) return "message bytes differ";
        if (!both_paths_detail::SameKey(got.key, want.key)) {
          return "keys differ";
        }
        return "";
      });
}

// ReceiveDifference does the same for Receive.
inline std::string ReceiveDifference(ByteView state,
                                     ByteView message,
                                     uint32_t max_jump = UINT32_MAX) {
  return both_paths_detail::Difference(
      Receive(state, message, max_jump),
      converted::Receive(state, message, max_jump),
      [](const ReceiveResult& got, const ReceiveResult& want) -> std::string {
        if (got.state != want.state) return "state bytes differ";
        if (!both_paths_detail::SameKey(got.key, want.key)) {
          return "keys differ";
        }
        return "";
      });
}

}  // namespace velmo::pq::testing
