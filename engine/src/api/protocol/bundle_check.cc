// The checks of a bundle as the Dart side hands it in, before any session
// step sees it.
#include "api/protocol/bundle_check.h"

#include <utility>

namespace velmo::api {
namespace {

using proto::PublicKey;

}  // namespace

Outcome<CheckedBundle> CheckBundle(const PreKeyBundle& bundle) {
  // Both halves of the one-time pre-key must come together: an id without a key, or a key without
  // an id, fails before any key is decoded.
  if (bundle.pre_key_id.has_value() != bundle.pre_key_public.has_value()) {
    return failure::Make(failure::ErrorCode::kPreKeyGoesTogether);
  }
  std::optional<PublicKey> pre_key;
  if (bundle.pre_key_public) {
    proto::Result<PublicKey> key =
        proto::DecodePublicKey(*bundle.pre_key_public);
    // A malformed one-time key ends the check with the decoder's own error, so the signed pre-key
    // and identity key are never decoded.
    if (!key.ok()) return key.take_error();
    pre_key = *key;
  }
  proto::Result<PublicKey> signed_pre_key =
      proto::DecodePublicKey(bundle.signed_pre_key_public);
  if (!signed_pre_key.ok()) return signed_pre_key.take_error();
  proto::Result<PublicKey> identity_key =
      proto::DecodePublicKey(bundle.identity_key);
  if (!identity_key.ok()) return identity_key.take_error();

  // The id's presence is what the key and signature must match: for example, an id and a key with
  // no signature fails with the Kyber pairing error.
  const bool kyber_id = bundle.kyber_pre_key_id.has_value();
  if (bundle.kyber_pre_key_public.has_value() != kyber_id ||
      bundle.kyber_pre_key_signature.has_value() != kyber_id) {
    return failure::Make(failure::ErrorCode::kKyberPreKeyGoesTogether);
  }
  std::optional<CheckedBundle::Kyber> kyber;
  if (kyber_id) {
    proto::Result<crypto::kyber1024::PublicKey> key =
        proto::DecodeKyberPublicKey(*bundle.kyber_pre_key_public);
    if (!key.ok()) return key.take_error();
    // Besides the decoded key, the raw encoded bytes and the signature are kept, because the
    // session set-up verifies the signature over those exact bytes.
    kyber = CheckedBundle::Kyber{*bundle.kyber_pre_key_id, *key,
                                 *bundle.kyber_pre_key_public,
                                 *bundle.kyber_pre_key_signature};
  }
  // The registration id, the pre-key ids and the signed pre-key's signature pass through
  // unchanged.
  return CheckedBundle{bundle.registration_id, bundle.pre_key_id,
                       std::move(pre_key),     bundle.signed_pre_key_id,
                       *signed_pre_key,        bundle.signed_pre_key_signature,
                       *identity_key,          std::move(kyber)};
}

}  // namespace velmo::api
