/*
 * Checks the AES-256-CBC functions against published response files, then their refusals, then the
 * forms that write into a caller's buffer. Each vector row is turned from hex into bytes, run
 * through the function and compared as hex, so a failure prints both values and the row it came
 * from. With default arguments encryption pads, while CbcPadding::kNone needs whole blocks.
 */
#include "crypto/aes_cbc.h"

#include <gtest/gtest.h>

#include "vectors.h"

namespace velmo::crypto {
namespace {

using test::Hex;
using test::ToHex;

// The NIST files are whole blocks without padding: they check the block
// cipher and the chaining in both directions.
TEST(AesCbc, NistResponseFilesWithoutPadding) {
  const char* files[] = {
      "aes/nist_cavp_CBCGFSbox256.rsp", "aes/nist_cavp_CBCKeySbox256.rsp",
      "aes/nist_cavp_CBCVarKey256.rsp", "aes/nist_cavp_CBCVarTxt256.rsp",
      "aes/nist_cavp_CBCMMT256.rsp"};
  int checked = 0;
  for (const char* f : files) {
    for (const auto& b : test::ReadRsp(f)) {
      auto key = Hex(b.at("KEY")), iv = Hex(b.at("IV"));
      auto pt = Hex(b.at("PLAINTEXT")), ct = Hex(b.at("CIPHERTEXT"));
      // Rows in the [ENCRYPT] section are encrypted. Every other section is decrypted, and there
      // an empty result fails the row before its bytes are read.
      if (b.section == "[ENCRYPT]") {
        EXPECT_EQ(ToHex(Aes256CbcEncrypt(key, iv, pt, CbcPadding::kNone)),
                  ToHex(ct))
            << f << " " << b.at("COUNT");
      } else {
        auto got = Aes256CbcDecrypt(key, iv, ct, CbcPadding::kNone);
        ASSERT_TRUE(got) << f << " " << b.at("COUNT");
        EXPECT_EQ(ToHex(*got), ToHex(pt)) << f << " " << b.at("COUNT");
      }
      ++checked;
    }
  }
  // The lower bound catches files that are found but read as empty, which would otherwise pass
  // with nothing checked.
  EXPECT_GT(checked, 500);
}

// Valid rows encrypt to `ct` and decrypt back; invalid rows (bad or missing
// padding) are refused on decryption.
TEST(AesCbc, WycheproofPkcs7) {
  auto doc = test::ReadJson("aes/wycheproof_aes_cbc_pkcs5_256_test.json");
  int checked = 0;
  for (const auto& g : doc["testGroups"]) {
    for (const auto& t : g["tests"]) {
      auto key = Hex(t["key"]), iv = Hex(t["iv"]);
      auto msg = Hex(t["msg"]), ct = Hex(t["ct"]);
      auto dec = Aes256CbcDecrypt(key, iv, ct);
      if (t["result"] == "valid") {
        EXPECT_EQ(ToHex(Aes256CbcEncrypt(key, iv, msg)), ToHex(ct))
            << t["tcId"];
        ASSERT_TRUE(dec) << t["tcId"];
        EXPECT_EQ(ToHex(*dec), ToHex(msg)) << t["tcId"];
      } else {
        EXPECT_FALSE(dec) << t["tcId"];
      }
      ++checked;
    }
  }
  // Counting against the file's own total shows that no row was skipped.
  EXPECT_EQ(checked, doc["numberOfTests"].get<int>());
}

TEST(AesCbc, RefusesMalformedInput) {
  const test::Bytes key(32, 1), iv(16, 2);
  // Ciphertext must be a nonzero multiple of 16 bytes, so empty and 17 bytes are refused. Empty
  // plaintext still encrypts to one whole block of padding.
  EXPECT_FALSE(Aes256CbcDecrypt(key, iv, {}));
  EXPECT_FALSE(Aes256CbcDecrypt(key, iv, test::Bytes(17)));
  EXPECT_EQ(Aes256CbcEncrypt(key, iv, {}).size(), 16u);  // one block of padding
  // A wrong key or IV size, or unpadded plaintext that is not whole blocks, throws instead of
  // returning an empty result.
  EXPECT_THROW(Aes256CbcEncrypt(test::Bytes(16), iv, {}),
               std::invalid_argument);
  EXPECT_THROW(Aes256CbcDecrypt(key, test::Bytes(15), test::Bytes(16)),
               std::invalid_argument);
  EXPECT_THROW(Aes256CbcEncrypt(key, iv, test::Bytes(5), CbcPadding::kNone),
               std::invalid_argument);
}

TEST(AesCbc, IntoCallerBuffer) {
  const test::Bytes key(32, 3), iv(16, 4), pt(37, 5);
  // 37 bytes pad to 48. Each buffer is sized at its input plus 16.
  test::Bytes buf(pt.size() + 16);
  size_t n = Aes256CbcEncryptInto(buf, key, iv, pt);
  EXPECT_EQ(ToHex(buf.data(), n), ToHex(Aes256CbcEncrypt(key, iv, pt)));
  test::Bytes plain(n + 16);
  auto m = Aes256CbcDecryptInto(plain, key, iv, ByteView(buf).first(n));
  ASSERT_TRUE(m);
  EXPECT_EQ(ToHex(plain.data(), *m), ToHex(pt));
  // Capacity is checked, not the exact output size. 52 bytes would hold the 48-byte ciphertext or
  // the 37-byte plaintext, yet both calls throw, so callers give at least input size plus 16.
  test::Bytes small(pt.size() + 15);
  EXPECT_THROW(Aes256CbcEncryptInto(small, key, iv, pt), std::invalid_argument);
  EXPECT_THROW(Aes256CbcDecryptInto(small, key, iv, ByteView(buf).first(n)),
               std::invalid_argument);
}

}  // namespace
}  // namespace velmo::crypto
