// Helpers shared by the ratchet's tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/secure_bytes.h"
#include "protocol/pq/exchange.h"
#include "protocol/pq/records.h"

namespace velmo::pq::testing {

inline std::string Hex(crypto::ByteView b) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (uint8_t v : b) {
    out.push_back(kDigits[v >> 4]);
    out.push_back(kDigits[v & 15]);
  }
  return out;
}

inline crypto::Bytes FromHex(std::string_view hex) {
  crypto::Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(
        std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The bytes the ratchet writes for a working state.
inline crypto::SecretBytes EncodeWorking(
    const VersionNegotiationRecord* version_negotiation,
    const ChainRecord* chain, const V1State* inner) {
  return WriteMeasured([&](StateWriter& w) {
    if (version_negotiation) WriteVersionNegotiation(w, *version_negotiation);
    if (chain) WriteChain(w, *chain);
    if (inner) WriteState(w, *inner);
  });
}

}  // namespace velmo::pq::testing
