// Outcome: what an operation that can fail hands back, its result or the
// failure that replaces it (written to the reply as an EngineError).
#pragma once

#include "api/engine_error.h"
#include "failure/result.h"

namespace velmo::api {

template <class T>
using Outcome = failure::Result<T>;

}  // namespace velmo::api
