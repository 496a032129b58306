/*
 * Checks ML-KEM-768 against published vector sets for key generation, encapsulation, decapsulation
 * and key checks, and against edge-case files, on both code paths. It also checks the split
 * encapsulation, which works from the 64-byte header and the vector laid out inside the
 * decapsulation key. Its two steps must reproduce the standard ciphertext and secret, and
 * VectorMatchesHeader must detect a vector from another key, a damaged vector, or one holding a
 * coefficient equal to the modulus. Results are optional and empty on refusal, so each one is
 * checked before it is read.
 */
#include "crypto/mlkem768.h"

#include <gtest/gtest.h>

#include <sstream>

#include "crypto/keccak.h"
#include "code_paths.h"
#include "vectors.h"

namespace velmo::crypto::mlkem768 {
namespace {

using test::Hex;
using MlKem768Vectors = test::BothCodePaths;
using test::ToHex;

// Passes the expected hex through Hex and then ToHex, so it is compared in ToHex's format with the
// computed bytes.
std::string H(const nlohmann::json& j) {
  return ToHex(Hex(j.get<std::string>()));
}

TEST_P(MlKem768Vectors, AcvpKeyGen) {
  auto doc = test::ReadJson("mlkem768/acvp_ML-KEM-keyGen-FIPS203_768.json");
  int n = 0;
  for (const auto& g : doc["testGroups"]) {
    for (const auto& t : g["tests"]) {
      test::Bytes seed = Hex(t["d"]);
      test::Bytes z = Hex(t["z"]);
      seed.insert(seed.end(), z.begin(), z.end());
      // The seed is 64 bytes: d followed by z.
      auto kp = KeyGen(ByteView(seed));
      ASSERT_TRUE(kp);
      EXPECT_EQ(ToHex(kp->ek), H(t["ek"])) << t["tcId"];
      EXPECT_EQ(ToHex(kp->dk), H(t["dk"])) << t["tcId"];
      ++n;
    }
  }
  EXPECT_EQ(n, 25);
}

TEST_P(MlKem768Vectors, AcvpEncapDecapAndKeyChecks) {
  auto doc = test::ReadJson("mlkem768/acvp_ML-KEM-encapDecap-FIPS203_768.json");
  // Counts per function name confirm that the expected number of rows reached each branch.
  std::map<std::string, int> counts;
  for (const auto& g : doc["testGroups"]) {
    const std::string fn = g["function"];
    for (const auto& t : g["tests"]) {
      SCOPED_TRACE(fn + " " + std::to_string(t["tcId"].get<int>()));
      if (fn == "encapsulation") {
        auto enc = Encapsulate(Hex(t["ek"]), Hex(t["m"]));
        ASSERT_TRUE(enc);
        EXPECT_EQ(ToHex(enc->ciphertext), H(t["c"]));
        EXPECT_EQ(ToHex(enc->shared_secret), H(t["k"]));
      } else if (fn == "decapsulation") {
        test::Bytes dk = Hex(t["dk"]);
        // Seed-format groups also give d and z. The key generated from them must equal dk, and
        // decapsulation then uses the generated bytes.
        if (g["keyFormat"] == "seed") {
          test::Bytes seed = Hex(t["d"]), z = Hex(t["z"]);
          seed.insert(seed.end(), z.begin(), z.end());
          auto kp = KeyGen(ByteView(seed));
          ASSERT_TRUE(kp);
          EXPECT_EQ(ToHex(kp->dk), ToHex(dk));
          dk.assign(kp->dk.bytes, kp->dk.bytes + kDecapsulationKeyBytes);
        }
        auto k = Decapsulate(ByteView(dk), Hex(t["c"]));
        ASSERT_TRUE(k);
        EXPECT_EQ(ToHex(*k), H(t["k"]));
      } else if (fn == "decapsulationKeyCheck") {
        test::Bytes dk = Hex(t["dk"]);
        // Key checks return a plain bool rather than an optional, and it is compared directly with
        // testPassed.
        EXPECT_EQ(CheckDecapsulationKey(dk), t["testPassed"].get<bool>());
      } else if (fn == "encapsulationKeyCheck") {
        test::Bytes ek = Hex(t["ek"]);
        EXPECT_EQ(CheckEncapsulationKey(ek), t["testPassed"].get<bool>());
      }
      ++counts[fn];
    }
  }
  EXPECT_EQ(counts["encapsulation"], 25);
  EXPECT_EQ(counts["decapsulation"], 20);
  EXPECT_EQ(counts["decapsulationKeyCheck"], 10);
  EXPECT_EQ(counts["encapsulationKeyCheck"], 10);
}

TEST_P(MlKem768Vectors, WycheproofKeyGenSeed) {
  auto doc =
      test::ReadJson("mlkem768/wycheproof_mlkem_768_keygen_seed_test.json");
  for (const auto& g : doc["testGroups"]) {
    for (const auto& t : g["tests"]) {
      auto kp = KeyGen(Hex(t["seed"]));
      ASSERT_TRUE(kp) << t["tcId"];
      EXPECT_EQ(ToHex(kp->ek), H(t["ek"])) << t["tcId"];
      EXPECT_EQ(ToHex(kp->dk), H(t["dk"])) << t["tcId"];
    }
  }
}

// Valid rows give c and K; invalid ones (unreduced keys, wrong lengths) are
// refused.
TEST_P(MlKem768Vectors, WycheproofEncaps) {
  auto doc = test::ReadJson("mlkem768/wycheproof_mlkem_768_encaps_test.json");
  int invalid = 0;
  for (const auto& g : doc["testGroups"]) {
    for (const auto& t : g["tests"]) {
      auto enc = Encapsulate(Hex(t["ek"]), Hex(t["m"]));
      if (t["result"] == "valid") {
        ASSERT_TRUE(enc) << t["tcId"];
        EXPECT_EQ(ToHex(enc->ciphertext), H(t["c"])) << t["tcId"];
        EXPECT_EQ(ToHex(enc->shared_secret), H(t["K"])) << t["tcId"];
      } else {
        EXPECT_FALSE(enc) << t["tcId"];
        ++invalid;
      }
    }
  }
  // More than 100 invalid rows must be refused, which shows the invalid part of the file was read.
  EXPECT_GT(invalid, 100);
}

// Key pair from the seed, then decapsulation (including the implicit
// rejection rows); invalid rows have a seed or ciphertext of the wrong size.
TEST_P(MlKem768Vectors, WycheproofDecaps) {
  auto doc = test::ReadJson("mlkem768/wycheproof_mlkem_768_test.json");
  int n = 0;
  for (const auto& g : doc["testGroups"]) {
    for (const auto& t : g["tests"]) {
      SCOPED_TRACE(t["tcId"].get<int>());
      // A seed of the wrong size makes KeyGen fail. k then stays empty and the row must be
      // invalid. Only some rows carry ek.
      auto kp = KeyGen(Hex(t["seed"]));
      std::optional<SharedSecret> k;
      if (kp) {
        if (t.contains("ek")) {
          EXPECT_EQ(ToHex(kp->ek), H(t["ek"]));
        }
        k = Decapsulate(ByteView(kp->dk), Hex(t["c"]));
      }
      if (t["result"] == "valid") {
        ASSERT_TRUE(k);
        EXPECT_EQ(ToHex(*k), H(t["K"]));
      } else {
        EXPECT_FALSE(k);
      }
      ++n;
    }
  }
  EXPECT_EQ(n, 193);
}

TEST_P(MlKem768Vectors, WycheproofSemiExpandedDecaps) {
  auto doc = test::ReadJson(
      "mlkem768/wycheproof_mlkem_768_semi_expanded_decaps_test.json");
  for (const auto& g : doc["testGroups"]) {
    for (const auto& t : g["tests"]) {
      // Here dk comes straight from the file rather than from a seed.
      auto k = Decapsulate(Hex(t["dk"]), Hex(t["c"]));
      if (t["result"] == "valid") {
        ASSERT_TRUE(k) << t["tcId"];
        EXPECT_EQ(ToHex(*k), H(t["K"])) << t["tcId"];
      } else {
        EXPECT_FALSE(k) << t["tcId"];
      }
    }
  }
}

// Collects "name = value" lines into a map. Other lines are skipped, and a repeated name keeps its
// last value.
std::map<std::string, std::string> ReadKeyValues(const std::string& name) {
  std::map<std::string, std::string> kv;
  std::istringstream in(test::ReadText(name));
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find(" = ");
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 3);
  }
  return kv;
}

TEST_P(MlKem768Vectors, CctvStrcmpAndUnluckySample) {
  auto strcmp_case = ReadKeyValues("mlkem768/cctv_strcmp_ML-KEM-768.txt");
  auto k = Decapsulate(Hex(strcmp_case["dk"]), Hex(strcmp_case["c"]));
  ASSERT_TRUE(k);
  // K is compared as file text with ToHex output, so the file must use the same hex format.
  EXPECT_EQ(ToHex(*k), strcmp_case["K"]);

  auto u = ReadKeyValues("mlkem768/cctv_unluckysample_ML-KEM-768.txt");
  test::Bytes seed = Hex(u["d"]), z = Hex(u["z"]);
  seed.insert(seed.end(), z.begin(), z.end());
  auto kp = KeyGen(ByteView(seed));
  ASSERT_TRUE(kp);
  EXPECT_EQ(ToHex(kp->ek), u["ek"]);
  EXPECT_EQ(ToHex(kp->dk), u["dk"]);
  auto enc = Encapsulate(ByteView(kp->ek), Hex(u["m"]));
  ASSERT_TRUE(enc);
  EXPECT_EQ(ToHex(enc->ciphertext), u["c"]);
  EXPECT_EQ(ToHex(enc->shared_secret), u["K"]);
}

TEST(MlKem768, CctvModulusKeysAreRefused) {
  // Each non-empty line holds one encapsulation key in hex, of the correct length. All 780 must be
  // refused.
  std::istringstream in(test::ReadText("mlkem768/cctv_modulus_ML-KEM-768.txt"));
  std::string line;
  int n = 0;
  const test::Bytes m(32, 0x42);
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    test::Bytes ek = Hex(line);
    ASSERT_EQ(ek.size(), kEncapsulationKeyBytes);
    EXPECT_FALSE(Encapsulate(ByteView(ek), ByteView(m))) << n;
    ++n;
  }
  EXPECT_EQ(n, 780);
}

// CCTV's accumulated test: 10 000 key pairs, encapsulations, decapsulations
// and random-ciphertext rejections folded into one SHAKE-128 hash.
TEST(MlKem768, CctvAccumulated10000) {
  // rng is a SHAKE-128 stream with no input, squeezed in turn for the seed, m and a random
  // ciphertext, so every run sees the same inputs.
  Shake128 rng, acc;
  for (int i = 0; i < 10000; ++i) {
    uint8_t seed[64], m[32], ct[kCiphertextBytes];
    rng.Squeeze(seed);
    rng.Squeeze(m);
    rng.Squeeze(ct);
    KeyPair kp = *KeyGen(seed);
    auto enc = Encapsulate(kp.ek, m);
    ASSERT_TRUE(enc);
    auto k = Decapsulate(kp.dk, enc->ciphertext);
    ASSERT_TRUE(k);
    ASSERT_EQ(ToHex(*k), ToHex(enc->shared_secret)) << i;
    // A random ciphertext goes through implicit rejection: decapsulation still returns a secret,
    // not an empty result.
    auto rejected = Decapsulate(kp.dk, ct);
    ASSERT_TRUE(rejected);
    // The absorb order is part of the result: key pair, ciphertext, shared secret, then the
    // rejection secret, for every iteration.
    acc.Absorb(kp.ek);
    acc.Absorb(kp.dk);
    acc.Absorb(enc->ciphertext);
    acc.Absorb(enc->shared_secret);
    acc.Absorb(*rejected);
  }
  uint8_t digest[32];
  acc.Squeeze(digest);
  EXPECT_EQ(ToHex(digest, 32),
            "f959d18d3d1180121433bf0e05f11e7908cf9d03edc150b2b07cb90bef5bc1c1");
}

// The two split steps give the standard encapsulation byte for byte, from
// the header and vector as the decapsulation key lays them out, and agree
// with decapsulation.
TEST_P(MlKem768Vectors, SplitEncapsulationEqualsStandard) {
  SeededRng rng(768);
  for (int i = 0; i < 50; ++i) {
    KeyPair kp = GenerateKeyPair(rng);
    SecretArray<32> m;
    rng.Fill(m.bytes);
    ByteView dk = kp.dk;
    // The header and vector are read from their offsets in dk and must equal the ones taken from
    // ek.
    ByteView header = dk.subspan(kHeaderOffsetInDk, kHeaderBytes);
    ByteView vector = dk.subspan(kVectorOffsetInDk, kVectorBytes);
    ASSERT_EQ(ToHex(header), ToHex(HeaderOf(kp.ek)));
    ASSERT_EQ(ToHex(vector), ToHex(VectorOf(kp.ek)));
    ASSERT_TRUE(VectorMatchesHeader(vector, header));

    // Step one needs only the header and m, and gives ciphertext part 1, the shared secret and a
    // state. Step two combines that state with the vector.
    FirstStep one = *EncapsulateFirstStep(header, m);
    Ciphertext2 two = *EncapsulateSecondStep(one.state, vector);
    auto standard = Encapsulate(kp.ek, m);
    ASSERT_TRUE(standard);
    // The standard ciphertext is part 1 followed by part 2, split at kCiphertext1Bytes.
    EXPECT_EQ(ToHex(one.ciphertext1),
              ToHex(ByteView(standard->ciphertext).first(kCiphertext1Bytes)));
    EXPECT_EQ(ToHex(two),
              ToHex(ByteView(standard->ciphertext).subspan(kCiphertext1Bytes)));
    EXPECT_EQ(ToHex(one.shared_secret), ToHex(standard->shared_secret));
    auto k = Decapsulate(kp.dk, standard->ciphertext);
    ASSERT_TRUE(k);
    EXPECT_EQ(ToHex(*k), ToHex(one.shared_secret));
  }
}

TEST(MlKem768, VectorThatDoesNotBelongToHeaderIsDetected) {
  SeededRng rng(1);
  KeyPair a = GenerateKeyPair(rng), b = GenerateKeyPair(rng);
  Header ha = HeaderOf(a.ek);
  test::Bytes va(VectorOf(a.ek).begin(), VectorOf(a.ek).end());
  test::Bytes vb(VectorOf(b.ek).begin(), VectorOf(b.ek).end());
  EXPECT_TRUE(VectorMatchesHeader(ByteView(va), ByteView(ha)));
  EXPECT_FALSE(
      VectorMatchesHeader(ByteView(vb), ByteView(ha)));  // another key's
  // Single-bit flips at the first byte, a middle byte and the last byte of the vector.
  for (size_t at : {size_t{0}, size_t{577}, kVectorBytes - 1}) {
    test::Bytes v = va;
    v[at] ^= 0x01;
    EXPECT_FALSE(VectorMatchesHeader(ByteView(v), ByteView(ha))) << at;
  }
  Header other_rho = ha;
  // Changing the first header byte, one of the 32 bytes hashed with the vector, breaks the match.
  other_rho[0] ^= 1;
  EXPECT_FALSE(VectorMatchesHeader(ByteView(va), ByteView(other_rho)));
  // A vector cut to 1151 bytes is refused.
  EXPECT_FALSE(VectorMatchesHeader(ByteView(va).first(1151), ByteView(ha)));

  // A coefficient of q (0xD01) whose header hash was recomputed to match:
  // refused by the modulus check alone.
  test::Bytes bad = va;
  // Coefficients pack 12 bits: byte 0 plus the low nibble of byte 1 shifted by 8. Here that is
  // 0x01 + 0xD00 = 0xD01. Byte 1's high nibble, which belongs to the next coefficient, is kept.
  bad[0] = 0x01;
  bad[1] = static_cast<uint8_t>((bad[1] & 0xF0) | 0x0D);
  // The forged header keeps the first 32 bytes and puts SHA3-256 of the vector followed by those
  // 32 bytes into bytes 32 to 63, so the hash comparison alone would pass.
  Header forged = ha;
  Sha3_256Hasher h;
  h.Absorb(bad);
  h.Absorb(ByteView(ha).first(32));
  h.Squeeze(std::span<uint8_t>(forged.data() + 32, 32));
  EXPECT_FALSE(VectorMatchesHeader(ByteView(bad), ByteView(forged)));
}

TEST(MlKem768, WrongLengthsAreRefusedAndDamagedStateIsHarmless) {
  SeededRng rng(2);
  KeyPair kp = GenerateKeyPair(rng);
  test::Bytes m(32, 7);
  // A 63-byte header, a 2079-byte state and a 1087-byte ciphertext are each one byte short, and
  // each is refused.
  EXPECT_FALSE(
      EncapsulateFirstStep(ByteView(HeaderOf(kp.ek)).first(63), ByteView(m)));
  EXPECT_FALSE(EncapsulateSecondStep(ByteView(test::Bytes(2079)),
                                     ByteView(VectorOf(kp.ek))));
  EXPECT_FALSE(Decapsulate(ByteView(kp.dk), ByteView(test::Bytes(1087))));
  // A state of all 0xFF bytes still gives some ciphertext part 2.
  EXPECT_TRUE(EncapsulateSecondStep(ByteView(test::Bytes(2080, 0xFF)),
                                    ByteView(VectorOf(kp.ek))));
  // Key generation draws exactly 64 bytes.
  test::Bytes seed(64, 3);
  // With a ScriptedRng holding 64 bytes, GenerateKeyPair must yield the same keys as KeyGen on
  // those bytes.
  ScriptedRng scripted(seed);
  KeyPair from_rng = GenerateKeyPair(scripted);
  EXPECT_EQ(ToHex(from_rng.ek), ToHex(KeyGen(seed)->ek));
}

// Each TEST_P runs for false and for true, named by test::PathName. Plain TEST cases run once.
INSTANTIATE_TEST_SUITE_P(Paths,
                         MlKem768Vectors,
                         ::testing::Bool(),
                         test::PathName);

}  // namespace
}  // namespace velmo::crypto::mlkem768
