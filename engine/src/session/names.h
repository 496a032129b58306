// The names the session steps share with the operations above them: byte
// strings, the peer address and the kind of a message a step wrote. The
// operations' records (api/records.h) take them from here.
#pragma once

#include <cstdint>

#include "crypto/secure_bytes.h"
#include "protocol/address.h"

namespace velmo::api {

using crypto::Bytes;
using crypto::ByteView;
using crypto::SecretBytes;

// PeerAddress is the session layer's own: one device of a peer, ordered by
// name byte-wise, then device id, written in texts as "alice.1".
using proto::PeerAddress;

enum class SignalMessageKind : int32_t {
  Whisper = 0,  // an ordinary message, wire type 2
  PreKey = 1,   // a pre-key message, wire type 3
};

}  // namespace velmo::api
