/*
 * Builds the reply-side error from a failure: its code's kind and its message unchanged.
 */
#include "api/engine_error.h"

namespace velmo::api {

EngineError ToEngineError(const failure::Error& error) {
  return EngineError{ErrorKindOf(error.code), error.message};
}

}  // namespace velmo::api
