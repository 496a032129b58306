/*
 * Implements the set-up and ratchet derivations with HKDF-SHA256 and HMAC-SHA256, cutting each
 * output into fixed slices. The 96 set-up bytes become root key, chain key and post-quantum auth
 * key; a root step's 64 bytes become root key and chain key; a message's 80 bytes become cipher
 * key, MAC key and IV. A SecretInput is filled by AddAgreement and Add before Derive reads it, and
 * StepChain's seed is what DeriveMessageKeys expands.
 */
#include "session/ratchet_keys.h"

#include <cstring>
#include <stdexcept>
#include <string_view>

#include "crypto/hkdf.h"
#include "crypto/hmac.h"

namespace velmo::api {
namespace {

ByteView Label(std::string_view text) {
  return ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

constexpr uint8_t kMessageKeySeedByte = 0x01;
constexpr uint8_t kChainKeyByte = 0x02;

}  // namespace

SecretInput::SecretInput() {
  // The 0xFF prefix is counted in size_, so bytes() always starts with it and every Add lands
  // after it.
  std::memset(bytes_.data(), 0xFF, 32);
  size_ = 32;
}

bool SecretInput::AddAgreement(const proto::PrivateKey& own,
                               const proto::PublicKey& their) {
  SecretArray<32> product;
  if (!own.Agree(their, product.bytes)) {
    return false;
  }
  Add(product);
  return true;
}

void SecretInput::Add(ByteView secret) {
  // Compared against the remaining room rather than size_ plus the new length, so the test itself
  // cannot wrap; a prefix, four products and one 32-byte Kyber secret fill the 192 bytes exactly.
  if (secret.size() > bytes_.size() - size_) {
    throw std::logic_error("set-up secret input overflows");
  }
  std::memcpy(bytes_.data() + size_, secret.data(), secret.size());
  size_ += secret.size();
}

SessionSecrets SecretInput::Derive(const char* info) const {
  SecretArray<96> okm =
      crypto::HkdfSha256<96>(ByteView(), bytes(), Label(info));
  SessionSecrets out;
  std::memcpy(out.root_key.data(), okm.data(), 32);
  std::memcpy(out.chain_key.key.data(), okm.data() + 32, 32);
  out.chain_key.index = 0;
  std::memcpy(out.pq_auth_key.data(), okm.data() + 64, 32);
  return out;
}

std::optional<RootStepResult> RootStep(ByteView root_key,
                                       const proto::PrivateKey& own,
                                       const proto::PublicKey& their) {
  SecretArray<32> product;
  if (!own.Agree(their, product.bytes)) {
    return std::nullopt;
  }
  SecretArray<64> okm =
      crypto::HkdfSha256<64>(root_key, product, Label("WhisperRatchet"));
  RootStepResult out;
  std::memcpy(out.root_key.data(), okm.data(), 32);
  std::memcpy(out.chain_key.key.data(), okm.data() + 32, 32);
  out.chain_key.index = 0;
  return out;
}

ChainStep StepChain(const ChainKeyValue& chain_key) {
  const crypto::HmacSha256Key key(chain_key.key);
  ChainStep out;
  key.Mac(ByteView(&kMessageKeySeedByte, 1), out.seed.bytes);
  key.Mac(ByteView(&kChainKeyByte, 1), out.next.key.bytes);
  out.next.index = chain_key.index + 1;
  return out;
}

MessageKeys DeriveMessageKeys(ByteView seed,
                              const std::optional<pq::MessageKey>& pq_key) {
  // Without a post-quantum key the salt is empty, and the seed alone decides the message keys.
  ByteView salt = pq_key ? ByteView(*pq_key) : ByteView();
  SecretArray<80> okm =
      crypto::HkdfSha256<80>(salt, seed, Label("WhisperMessageKeys"));
  MessageKeys out;
  std::memcpy(out.cipher_key.data(), okm.data(), 32);
  std::memcpy(out.mac_key.data(), okm.data() + 32, 32);
  std::memcpy(out.iv.data(), okm.data() + 64, 16);
  return out;
}

}  // namespace velmo::api
