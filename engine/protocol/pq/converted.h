// Send and Receive on the working form only: the state converted whole
// into working form and written whole from it. ratchet.h's calls take this
// path for every state they cannot edit where it lies (edit.h); the tests
// and the differential fuzz target run it on every state, to hold the
// edited path to the same results and bytes.
#pragma once

#include "protocol/pq/ratchet.h"

namespace velmo::pq::converted {

Result<SendResult> Send(ByteView state, crypto::Rng& rng);
Result<ReceiveResult> Receive(ByteView state,
                              ByteView message,
                              uint32_t max_jump = UINT32_MAX);

}  // namespace velmo::pq::converted
