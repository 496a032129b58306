// Send and Receive, and their forms for a state held in a record, against
// the converting path (converted.h): for tests and the differential fuzz
// target, which run them on the same input and want the same result to the
// byte.
#pragma once

#include <algorithm>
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
template <class T, class U, class SameValue>
std::string Difference(const Result<T>& got,
                       const Result<U>& want,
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

// The state a step on a state held in a record gives, against `want`: as
// the record's writer writes it in place while it is pending, and as it
// reads when asked for its bytes.
inline std::string StateDifference(const proto::SharedBytes& got,
                                   const SecretBytes& want) {
  if (const proto::PendingBytes* pending = got.pending()) {
    SecretBytes written(pending->size());
    pending->WriteTo(written.data());
    if (written != want) return "state bytes written in place differ";
  }
  const ByteView bytes = got.view();
  return std::equal(bytes.begin(), bytes.end(), want.begin(), want.end())
             ? ""
             : "state bytes differ";
}

inline proto::SharedBytes HeldInRecord(ByteView state) {
  return proto::SharedBytes(SecretBytes(state.begin(), state.end()));
}

}  // namespace both_paths_detail

// SendDifference runs Send and converted::Send on `state`, each with its
// own copy of `rng`; empty when they agree on everything.
// The same holds for SendInRecord on the state held in a record.
inline std::string SendDifference(ByteView state,
                                  const crypto::SeededRng& rng) {
  crypto::SeededRng a = rng, b = rng, c = rng;
  const Result<SendResult> want = converted::Send(state, b);
  std::string difference = both_paths_detail::Difference(
      Send(state, a), want,
      [](const SendResult& got, const SendResult& want) -> std::string {
        if (got.state != want.state) return "state bytes differ";
        if (got.message != want.message) return "message bytes differ";
        if (!both_paths_detail::SameKey(got.key, want.key)) {
          return "keys differ";
        }
        return "";
      });
  if (!difference.empty()) return difference;
  return both_paths_detail::Difference(
      SendInRecord(both_paths_detail::HeldInRecord(state), c), want,
      [](const RecordSendResult& got, const SendResult& want) -> std::string {
        if (got.message != want.message) return "message bytes differ";
        if (!both_paths_detail::SameKey(got.key, want.key)) {
          return "keys differ";
        }
        return both_paths_detail::StateDifference(got.state, want.state);
      });
}

// ReceiveDifference does the same for Receive.
inline std::string ReceiveDifference(ByteView state,
                                     ByteView message,
                                     uint32_t max_jump = UINT32_MAX) {
  const Result<ReceiveResult> want =
      converted::Receive(state, message, max_jump);
  std::string difference = both_paths_detail::Difference(
      Receive(state, message, max_jump), want,
      [](const ReceiveResult& got, const ReceiveResult& want) -> std::string {
        if (got.state != want.state) return "state bytes differ";
        if (!both_paths_detail::SameKey(got.key, want.key)) {
          return "keys differ";
        }
        return "";
      });
  if (!difference.empty()) return difference;
  return both_paths_detail::Difference(
      ReceiveInRecord(both_paths_detail::HeldInRecord(state), message,
                      max_jump),
      want,
      [](const RecordReceiveResult& got,
         const ReceiveResult& want) -> std::string {
        if (!both_paths_detail::SameKey(got.key, want.key)) {
          return "keys differ";
        }
        return both_paths_detail::StateDifference(got.state, want.state);
      });
}

}  // namespace velmo::pq::testing
