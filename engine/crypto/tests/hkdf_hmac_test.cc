/*
 * Tests HMAC-SHA-256/512 and HKDF-SHA-256 against published vectors, and tests ct_equal. HMAC is
 * checked through the one-shot call and through a precomputed HmacSha256Key, whose Mac and a
 * streaming HmacSha256 must agree. HKDF is checked through Extract, through the span form that
 * returns a success flag, and through a fixed-length template form.
 */
#include <gtest/gtest.h>

#include "crypto/hkdf.h"
#include "crypto/hmac.h"
#include "vectors.h"

namespace velmo::crypto {
namespace {

using test::Hex;
using test::ToHex;

TEST(Hmac, Rfc4231Sha256AndSha512) {
  for (const auto& b : test::ReadRsp("hmac/rfc4231_hmac_sha256.txt")) {
    auto key = Hex(b.at("Key")), msg = Hex(b.at("Msg"));
    EXPECT_EQ(ToHex(HmacSha256Mac(key, msg)), b.at("MD")) << b.at("Len");
    // The keyed object must give the same tag as the one-shot call for every vector.
    EXPECT_EQ(ToHex(HmacSha256Key(key).Mac(msg)), b.at("MD")) << b.at("Len");
  }
  auto blocks = test::ReadRsp("hmac/rfc4231_hmac_sha512.txt");
  ASSERT_EQ(blocks.size(), 6u);
  for (const auto& b : blocks) {
    EXPECT_EQ(ToHex(HmacSha512Mac(Hex(b.at("Key")), Hex(b.at("Msg")))),
              b.at("MD"))
        << b.at("Len");
  }
}

// Valid rows must match on the tag's length; invalid rows (modified tags)
// must not.
TEST(Hmac, Wycheproof) {
  auto doc = test::ReadJson("hmac/wycheproof_hmac_sha256_test.json");
  int checked = 0;
  for (const auto& g : doc["testGroups"]) {
    // tagSize is in bits, so 128 gives a 16-byte tag. The full MAC is cut to that length before
    // the comparison.
    size_t tag_len = g["tagSize"].get<size_t>() / 8;
    for (const auto& t : g["tests"]) {
      auto tag = Hex(t["tag"]);
      ASSERT_EQ(tag.size(), tag_len);
      auto mac = HmacSha256Mac(Hex(t["key"]), Hex(t["msg"]));
      bool match = ct_equal(ByteView(mac).first(tag_len), tag);
      EXPECT_EQ(match, t["result"] == "valid") << t["tcId"];
      ++checked;
    }
  }
  EXPECT_EQ(checked, doc["numberOfTests"].get<int>());
}

// One keyed state serves many MACs, and data in pieces gives the same MAC.
TEST(Hmac, KeyedStateIsReusableAndStreamingMatches) {
  const test::Bytes key = Hex("000102030405060708090a0b0c0d0e0f");
  const HmacSha256Key keyed(key);
  test::Bytes data;
  // Lengths are 0, 13, 26 … 195. resize keeps the earlier bytes and fills new ones with len, so
  // the data changes at each step.
  for (int len = 0; len < 200; len += 13) {
    data.resize(len, static_cast<uint8_t>(len));
    auto want = HmacSha256Mac(key, data);
    EXPECT_EQ(ToHex(keyed.Mac(data)), ToHex(want)) << len;
    // A fresh stream is built from the keyed state for each length. The split is at len/3, which
    // is 0 for len 0, so one piece can be empty.
    HmacSha256 stream(keyed);
    stream.Update(ByteView(data).first(len / 3));
    stream.Update(ByteView(data).subspan(len / 3));
    EXPECT_EQ(ToHex(stream.Finish()), ToHex(want)) << len;
  }
}

TEST(Hkdf, Rfc5869) {
  auto blocks = test::ReadRsp("hkdf/rfc5869_hkdf_sha256.txt");
  ASSERT_EQ(blocks.size(), 3u);
  for (const auto& b : blocks) {
    auto ikm = Hex(b.at("IKM")), salt = Hex(b.at("salt")),
         info = Hex(b.at("info"));
    EXPECT_EQ(ToHex(HkdfSha256Extract(salt, ikm)), b.at("PRK"));
    test::Bytes okm(std::stoul(b.at("L")));
    // The size of okm sets how many bytes are derived.
    ASSERT_TRUE(HkdfSha256(okm, salt, ikm, info));
    EXPECT_EQ(ToHex(okm), b.at("OKM")) << b.at("COUNT");
  }
}

// Valid rows match; the invalid rows ask for more than 255 blocks and must
// be refused without output.
TEST(Hkdf, Wycheproof) {
  auto doc = test::ReadJson("hkdf/wycheproof_hkdf_sha256_test.json");
  int invalid = 0;
  for (const auto& g : doc["testGroups"]) {
    for (const auto& t : g["tests"]) {
      // Prefilled with 0xAA so that a refused call can be seen to have written nothing.
      test::Bytes okm(t["size"].get<size_t>(), 0xAA);
      bool ok = HkdfSha256(okm, Hex(t["salt"]), Hex(t["ikm"]), Hex(t["info"]));
      if (t["result"] == "valid") {
        ASSERT_TRUE(ok) << t["tcId"];
        EXPECT_EQ(ToHex(okm), t["okm"].get<std::string>()) << t["tcId"];
      } else {
        EXPECT_FALSE(ok) << t["tcId"];
        EXPECT_EQ(okm, test::Bytes(okm.size(), 0xAA)) << t["tcId"];
        ++invalid;
      }
    }
  }
  EXPECT_GT(invalid, 0);
}

TEST(SecretComparison, FindsADifferenceAnywhere) {
  // Lengths around the eight-byte steps, a difference at every position.
  for (size_t len : {0, 1, 7, 8, 9, 16, 31, 32, 33, 64, 65}) {
    const test::Bytes a(len, 0x5a);
    EXPECT_TRUE(ct_equal(a, a)) << len;
    for (size_t i = 0; i < len; ++i) {
      test::Bytes b = a;
      // Flipping the top bit at each position shows that no byte is skipped, including the tail
      // after the last whole eight bytes.
      b[i] ^= 0x80;
      EXPECT_FALSE(ct_equal(a, b)) << len << " at " << i;
    }
  }
  // Lengths that differ compare unequal even when the shared bytes match.
  EXPECT_FALSE(ct_equal(test::Bytes(32, 1), test::Bytes(33, 1)));
}

TEST(Hkdf, FixedLengthFormAndZeroSalt) {
  const test::Bytes ikm(32, 0x42);
  auto fixed = HkdfSha256<96>({}, ikm, ByteView());
  test::Bytes spanned(96);
  ASSERT_TRUE(HkdfSha256(spanned, test::Bytes(32, 0), ikm, ByteView()));
  EXPECT_EQ(ToHex(fixed), ToHex(spanned));  // empty salt = 32 zero bytes
  test::Bytes max(kHkdfSha256MaxBytes);
  // The largest allowed length, kHkdfSha256MaxBytes, succeeds with empty salt and info.
  EXPECT_TRUE(HkdfSha256(max, {}, ikm, {}));
}

}  // namespace
}  // namespace velmo::crypto
