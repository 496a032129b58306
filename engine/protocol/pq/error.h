// Failures of the post-quantum ratchet; the session layer turns them into
// failures of its own before a caller sees them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "failure/error.h"
#include "failure/result.h"

namespace velmo::pq {

// The ratchet's failures are the engine's one kind of failure (its codes
// from 0x100); these names are what its code calls them by.
using ErrorCode = failure::ErrorCode;
using Error = failure::Error;
template <class T>
using Result = failure::Result<T>;
using Status = failure::Status;

// Constructors, one per text template (the templates are in
// failure/error.cc).
namespace errors {
Error StateDecode();
Error MessageDecode();
Error MacVerification();
Error EpochOutOfRange(uint64_t epoch);
Error VersionMismatch();
Error MinimumVersion();
Error KeyJump(uint32_t from, uint32_t to);
Error KeyTrimmed(uint32_t index);
Error KeyAlreadyRequested(uint32_t index);
Error ErroneousData();
Error SendKeyEpochDecreased(uint64_t from, uint64_t to);
Error InvalidParams(std::string_view what);
Error ChainNotAvailable();
}  // namespace errors

}  // namespace velmo::pq
