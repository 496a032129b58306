// The changes of a call as its reply carries them: written from the stores
// by the reply's own writer (StoreExport) and read back with the bridge's
// reader of a StoreChanges, so that what tests and fuzzers check is what the
// Dart side receives.
#pragma once

#include <stdexcept>

#include "api/protocol/store_frame.h"
#include "api/records.h"
#include "wire/codec.h"

namespace velmo::api::testing {

// Throws when the written bytes are not exactly one StoreChanges.
inline StoreChanges WrittenChanges(const store::ProtocolStores& stores) {
  wire::ByteWriter out;
  Write(out, StoreExport{stores});
  wire::ByteReader in(out.view());
  StoreChanges changes;
  if (!wire::Read(in, &changes) || !in.at_end()) {
    throw std::logic_error("written changes did not read back");
  }
  return changes;
}

}  // namespace velmo::api::testing
