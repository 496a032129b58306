// Session set-up from a peer device's pre-key bundle, the initiator's half of
// the key agreement (X3DH, or PQXDH when the bundle offers a Kyber pre-key).
#pragma once

#include <optional>

#include "crypto/kyber1024.h"
#include "protocol/error.h"
#include "protocol/keys.h"
#include "session/names.h"
#include "session/step_context.h"
#include "store/stores.h"

namespace velmo::api {

// A bundle whose pairings hold and whose keys read.
struct CheckedBundle {
  struct Kyber {
    uint32_t id;
    crypto::kyber1024::PublicKey key;
    Bytes encoded;  // 1569 bytes, what the signature covers
    Bytes signature;
  };

  uint32_t registration_id;
  std::optional<uint32_t> pre_key_id;
  std::optional<proto::PublicKey> pre_key;
  uint32_t signed_pre_key_id;
  proto::PublicKey signed_pre_key;
  Bytes signed_pre_key_signature;
  proto::PublicKey identity_key;
  std::optional<Kyber> kyber;
};

// InitiateSession checks trust and both signatures, agrees the session
// secrets with the bundle's keys and installs the new, unanswered session
// state as the current state of `address`'s record (archiving the one there
// before). Failures: "untrusted identity for address {}", "invalid
// signature detected", "invalid argument: post-quantum ratchet: error
// creating initial A2B state: {}". Nothing is written to the stores unless
// it succeeds.
proto::Status InitiateSession(store::ProtocolStores& stores,
                              const PeerAddress& address,
                              const CheckedBundle& bundle,
                              const StepContext& context);

}  // namespace velmo::api
