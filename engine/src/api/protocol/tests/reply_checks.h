// GoogleTest checks on the replies of session calls made through the C entry
// points, shared by the tests that play devices.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "api/protocol/tests/call.h"

namespace velmo::api::testing {

inline Bytes B(crypto::ByteView v) {
  return Bytes(v.begin(), v.end());
}

// IsError holds when `reply` is an error of `kind` with exactly `message`.
template <class R>
::testing::AssertionResult IsError(const Reply<R>& reply,
                                   ErrorKind kind,
                                   std::string_view message) {
  if (reply.action != 1) {
    return ::testing::AssertionFailure()
           << "action " << int(reply.action) << " " << reply.fault;
  }
  if (reply.error.kind != kind || reply.error.message != message) {
    return ::testing::AssertionFailure()
           << "kind " << int(reply.error.kind) << ": " << reply.error.message;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace velmo::api::testing
