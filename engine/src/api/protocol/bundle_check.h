// The bundle a peer device published, as the Dart side hands it in, checked
// into the form the session set-up takes.
#pragma once

#include "api/outcome.h"
#include "api/records.h"
#include "session/bundle_setup.h"

namespace velmo::api {

// CheckBundle makes the engine's checks of a bundle, in order: the one-time
// pre-key pairing ("pre_key_id and pre_key_public go together",
// InvalidArgument) and key, the signed pre-key, the identity key, then the
// Kyber triple ("kyber prekey id, key and signature go together") and key.
// Signatures are not looked at here.
Outcome<CheckedBundle> CheckBundle(const PreKeyBundle& bundle);

}  // namespace velmo::api
