/*
 * Builds the live context from the thread's generator and the current system time.
 */
#include "session/step_context.h"

#include "crypto/clock.h"

namespace velmo::api {

StepContext StepContext::System() {
  // The time is read once here, so every step using this context sees the same second.
  return StepContext{crypto::ThreadRng(), crypto::NowUnixSeconds()};
}

}  // namespace velmo::api
