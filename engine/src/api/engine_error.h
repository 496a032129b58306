// EngineError: a failure as the Dart side receives it, its kind and its text.
// Operations report failures as codes (failure/error.h); the reply is made
// from the code's kind when the reply is written.
#pragma once

#include <cstdint>
#include <string>
#include <tuple>

#include "failure/error.h"
#include "wire/codec.h"

namespace velmo::api {

using ErrorKind = failure::ErrorKind;
using failure::ErrorKindOf;

struct EngineError {
  ErrorKind kind = ErrorKind::Other;
  std::string message;

  static constexpr auto Fields() {
    return std::tuple(&EngineError::kind, &EngineError::message);
  }
  bool operator==(const EngineError&) const = default;
};

// ToEngineError is the failure as the caller sees it: its code's kind and
// its text.
EngineError ToEngineError(const failure::Error& error);

}  // namespace velmo::api

template <>
struct velmo::wire::EnumVariants<velmo::api::ErrorKind> {
  static constexpr int32_t value = 8;
};
