/*
 * Checks the key readers: each malformed key, KEM key or ciphertext must fail with a fixed error
 * code and text, a public key with trailing bytes reads only its first 33, and an identity key
 * pair record survives a round trip with its private scalar clamped on reading.
 */
#include "protocol/keys.h"

#include <gtest/gtest.h>

#include "protocol/records.h"
#include "protocol/tests/test_util.h"

namespace velmo::proto {
namespace {

using testing::Pattern;
using testing::Unhex;
using testing::Vec;
using testing::operator+;

// The key readers keep the primitive layer's texts and give each failure the
// session-layer error number that decides its kind.
TEST(Keys, ReadFailuresBecomeSessionErrors) {
  // Turning each Result into a Status lets results of different value types share one table.
  auto status = [](const auto& r) {
    return r.ok() ? Status::Ok() : Status(r.error());
  };
  const struct {
    const char* name;
    Status got;
    ErrorCode code;
    const char* text;
  } kCases[] = {
      {"empty public key", status(DecodePublicKey({})),
       ErrorCode::kNoKeyTypeIdentifier, "no key type identifier"},
      {"public key type 0x07", status(DecodePublicKey(Pattern(1, 32, 7))),
       ErrorCode::kBadKeyType, "bad key type <0x07>"},
      {"public key of 32 bytes", status(DecodePublicKey(Pattern(1, 31, 5))),
       ErrorCode::kBadKeyLength, "bad key length <32> for key with type <Djb>"},
      {"private key of 31 bytes", status(DecodePrivateKey(Pattern(1, 31))),
       ErrorCode::kBadKeyLength, "bad key length <31> for key with type <Djb>"},
      {"Kyber key type 0x05", status(DecodeKyberPublicKey(Pattern(0, 1568, 5))),
       ErrorCode::kBadKemKeyType, "bad KEM key type <0x05>"},
      {"Kyber key of 1570 bytes",
       status(DecodeKyberPublicKey(Pattern(0, 1569, 8))),
       ErrorCode::kBadKemKeyLength,
       "bad KEM key length <1570> for key with type <Kyber1024>"},
      {"Kyber secret key of 1569 bytes",
       status(DecodeKyberSecretKey(Pattern(0, 1568, 8))),
       ErrorCode::kBadKemKeyLength,
       "bad KEM key length <1569> for key with type <Kyber1024>"},
      {"Kyber ciphertext of 9 bytes",
       status(DecodeKyberCiphertext(Pattern(0, 8, 8))),
       ErrorCode::kBadKemCiphertextLength,
       "bad KEM ciphertext length <9> for key with type <Kyber1024>"},
  };
  // SCOPED_TRACE tags each failure with the case name, since the loop body is the same for every
  // case.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // ASSERT stops the case before error() is read from a success.
    ASSERT_FALSE(c.got.ok());
    EXPECT_EQ(c.code, c.got.error().code);
    EXPECT_EQ(c.text, c.got.error().message);
  }
}

TEST(Keys, PublicKeyOf34BytesReadsItsFirst33) {
  Result<PublicKey> key = DecodePublicKey(Pattern(1, 33, 5));
  ASSERT_TRUE(key.ok());
  // The reported lengths count the leading type byte, as the cases named "public key of 32 bytes"
  // show, so the extra byte here is ignored.
  EXPECT_EQ(Pattern(1, 32, 5), Vec(key->Encode()));
}

TEST(Keys, IdentityKeyPairRecord) {
  std::vector<uint8_t> scalar(32, 0xff);
  // A scalar of all 0xff bytes makes clamping visible when it is compared after reading.
  IdentityKeyPair pair{
      DecodePublicKey(Pattern(9, 32, 5)).value(),
      PrivateKey(std::span<const uint8_t, 32>(scalar.data(), 32))};
  SecretBytes bytes = SerializeIdentityKeyPair(pair);
  Result<IdentityKeyPair> read = ReadIdentityKeyPair(bytes);
  ASSERT_TRUE(read.ok());
  EXPECT_TRUE(pair.public_key.Equals(read->public_key));
  EXPECT_EQ(Vec(pair.private_key.bytes()), Vec(read->private_key.bytes()));
  // The public key is the stored one, not one derived from the private key.
  EXPECT_EQ(Pattern(9, 32), Vec(read->public_key.bytes()));

  // A stored private key is clamped on reading.
  IdentityKeyPairStructure raw;
  // The raw record bypasses SerializeIdentityKeyPair, so the unclamped scalar reaches the reader
  // unchanged.
  raw.public_key.assign(Pattern(9, 32, 5));
  raw.private_key.assign(scalar);
  Result<IdentityKeyPair> clamped = ReadIdentityKeyPair(Encode(raw));
  ASSERT_TRUE(clamped.ok());
  // Clamping clears the low three bits of the first byte, 0xff to 0xf8, and clears the top bit and
  // sets bit 6 of the last, 0xff to 0x7f.
  EXPECT_EQ(0xf8, clamped->private_key.bytes()[0]);
  EXPECT_EQ(0x7f, clamped->private_key.bytes()[31]);

  const struct {
    const char* name;
    std::vector<uint8_t> in;
    const char* text;
  } kCases[] = {
      {"empty record", {}, "no key type identifier"},
      {"not a record", Unhex("ff"), "protobuf encoding was invalid"},
      {"no private key", Unhex("0a 21") + Pattern(9, 32, 5),
       "bad key length <0> for key with type <Djb>"},
  };
  // The record starting with "0a 21" holds protobuf field 1 of 33 bytes, the public key alone, so
  // the missing private key reads as length 0.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Result<IdentityKeyPair> bad = ReadIdentityKeyPair(c.in);
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(c.text, bad.error().message);
  }
}

}  // namespace
}  // namespace velmo::proto
