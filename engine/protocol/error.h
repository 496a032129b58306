// The session layer's failures: one constructor per text template (the
// templates and the kinds are in failure/error.cc).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "failure/error.h"
#include "failure/result.h"

namespace velmo::proto {

// The session layer's failures are the engine's one kind of failure; these
// names are what its code calls them by.
using ErrorCode = failure::ErrorCode;
using Error = failure::Error;
template <class T>
using Result = failure::Result<T>;
using Status = failure::Status;

// The kinds of message, named as error texts name them.
enum class MessageType : uint8_t { kWhisper = 2, kPreKey = 3 };
std::string_view MessageTypeName(MessageType type);

// Constructors of the errors, one per template. Key read failures come from
// the primitive layer's key readers (see keys.h).
namespace errors {
Error InvalidArgument(std::string_view what);
Error InvalidState(std::string_view call, std::string_view what);
Error InvalidProtobuf();
Error CiphertextTooShort(size_t length);
Error LegacyCiphertextVersion(uint8_t version);
Error UnrecognizedCiphertextVersion(uint8_t version);
Error UnrecognizedMessageVersion(uint32_t version);
// BadKeyType is also how set-up refuses a low-order X25519 key (type 0x05):
// like a key of the wrong type, it cannot key a session.
Error BadKeyType(uint8_t type);
Error SignatureValidationFailed();
Error UntrustedIdentity(std::string_view address);
Error InvalidPreKeyId();
Error InvalidSignedPreKeyId();
Error InvalidKyberPreKeyId();
Error InvalidMacKeyLength(size_t length);
Error SessionNotFound(std::string_view address);
Error InvalidSession(std::string_view what);
Error DuplicatedMessage(uint32_t chain_index, uint32_t counter);
Error InvalidMessage(MessageType type, std::string_view reason);
}  // namespace errors

// Lower-case hexadecimal of a byte string, for log lines.
std::string Hex(const uint8_t* data, size_t size);

}  // namespace velmo::proto
