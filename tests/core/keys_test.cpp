/*
 * Tests U256 byte loading and the secp256k1 key functions. It covers the private-key range,
 * public-key derivation, deterministic low-S signing, verification that still accepts high S, use
 * from many threads, key-pair generation and the payout script. The RandomSeam fixture swaps the
 * random source through compat::SetRandomSourceForTesting and clears it in TearDown, so a scripted
 * source never carries into another test.
 */
#include <gtest/gtest.h>

#include <secp256k1.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "core/address.h"
#include "core/compat_random.h"
#include "core/hash.h"
#include "core/hex.h"
#include "core/keys.h"
#include "tests/core/key_helpers.h"

namespace murn {
namespace {

TEST(U256, FromBytesAndOrder) {
  Bytes32 one{};
  one[31] = 1;
  // The bytes are big-endian but the limbs are little-endian, so byte 31 lands in limbs[0].
  U256 v = U256::from_bytes(one.data());
  EXPECT_EQ(v.limbs, (std::array<uint64_t, 4>{1, 0, 0, 0}));
  Bytes32 top{};
  top[0] = 0x80;
  top[31] = 0x02;
  U256 t = U256::from_bytes(top.data());
  // The top bit of byte 0 becomes the top bit of limbs[3].
  EXPECT_EQ(t.limbs[3], 0x8000000000000000u);
  EXPECT_EQ(t.limbs[0], 2u);
  EXPECT_LT(v, t);  // the top limb decides
  EXPECT_EQ(FE_N.limbs[3], 0xFFFFFFFFFFFFFFFFu);
  EXPECT_EQ(FE_N.limbs[0], 0xBFD25E8CD0364141u);
}

TEST(Keys, PrivateKeyRange) {
  Bytes32 n;
  // n is taken from FE_N_BYTES. Zero and n are both rejected, and n - 1 is the largest key
  // accepted.
  std::copy(std::begin(FE_N_BYTES), std::end(FE_N_BYTES), n.begin());
  Bytes32 n_minus_1 = n;
  // The last byte of n is 0x41 (the low byte of FE_N.limbs[0]), so subtracting 1 needs no borrow.
  n_minus_1[31] -= 1;
  for (const Bytes32& bad : {Bytes32{}, n}) {
    EXPECT_FALSE(IsValidPrivateKey(bad));
    try {
      DerivePublicKey(bad);
      ADD_FAILURE() << "no throw";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Invalid private key");
    }
  }
  EXPECT_TRUE(IsValidPrivateKey(n_minus_1));
  EXPECT_NO_THROW(DerivePublicKey(n_minus_1));
  // Scalar 1 derives the compressed generator point.
  EXPECT_EQ(BytesToHex(DerivePublicKey(test::Key(1)).data(), 33),
            "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798");
}

TEST(Keys, SignAndVerify) {
  Bytes32 key = test::Key(1);
  Bytes33 pub = DerivePublicKey(key);
  Bytes32 hash = Hash256d(Bytes{'m', 's', 'g'});
  Bytes sig = Sign(key, hash);
  EXPECT_EQ(Sign(key, hash), sig) << "deterministic nonce";
  EXPECT_LE(sig.size(), MAX_DER_SIGNATURE_SIZE);
  EXPECT_TRUE(IsLowS(sig));
  EXPECT_TRUE(Verify(pub, hash, sig));

  // FlipS swaps S for n - S, which gives the other valid signature of the same hash.
  Bytes high = test::FlipS(sig);
  ASSERT_NE(high, sig);
  EXPECT_FALSE(IsLowS(high));
  EXPECT_TRUE(Verify(pub, hash, high)) << "consensus accepts high S";

  Bytes33 uncompressed_tag = pub;
  uncompressed_tag[0] = 0x04;
  // With the prefix changed to 0x04, the 33 bytes no longer form a compressed key.
  EXPECT_FALSE(Verify(uncompressed_tag, hash, sig));
  EXPECT_FALSE(Verify(Bytes33{}, hash, sig));
  // Truncated DER, an empty signature and a lone 0x30 all give false without throwing.
  EXPECT_FALSE(Verify(pub, hash, Bytes{0x30, 0x02, 0x01}));
  EXPECT_FALSE(Verify(pub, hash, Bytes{}));
  EXPECT_FALSE(IsLowS(Bytes{0x30}));
  Bytes32 other = hash;
  other[0] ^= 1;
  EXPECT_FALSE(Verify(pub, other, sig));
  EXPECT_FALSE(Verify(DerivePublicKey(test::Key(2)), hash, sig));
}

TEST(Keys, SignAndVerifyFromManyThreads) {
  std::vector<std::thread> threads;
  // Each thread writes only its own slot, and the slots are read after join, so there is no lock.
  bool ok[8] = {};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&ok, t] {
      Bytes32 key = test::Key(static_cast<uint8_t>(t + 1));
      Bytes33 pub = DerivePublicKey(key);
      bool all = true;
      for (int i = 0; i < 20; ++i) {
        Bytes32 hash = Hash256d(Bytes{static_cast<uint8_t>(t), static_cast<uint8_t>(i)});
        all = all && Verify(pub, hash, Sign(key, hash));
      }
      ok[t] = all;
    });
  }
  for (auto& th : threads) th.join();
  for (bool b : ok) EXPECT_TRUE(b);
}

TEST(Keys, GenerateKeyPair) {
  for (bool testnet : {false, true}) {
    RealKeyPair kp = GenerateKeyPair(testnet);
    EXPECT_TRUE(IsValidPrivateKey(kp.privkey));
    EXPECT_EQ(kp.pubkey, DerivePublicKey(kp.privkey));
    EXPECT_EQ(kp.address, PubKeyToAddress(kp.pubkey, testnet));
    EXPECT_EQ(kp.testnet, testnet);
    EXPECT_TRUE(kp.script.empty());
  }
}

class RandomSeam : public ::testing::Test {
 protected:
  void TearDown() override { compat::SetRandomSourceForTesting({}); }
};

TEST_F(RandomSeam, OutOfRangeDrawsAreRetried) {
  int calls = 0;
  // Draw 1 is zero and draw 2 is n, both outside 1..n-1, so both are redrawn. Draw 3 ends in 7, a
  // valid big-endian scalar, so the key is Key(7) after exactly three calls.
  compat::SetRandomSourceForTesting([&](uint8_t* out, size_t len) {
    ++calls;
    for (size_t i = 0; i < len; ++i) out[i] = 0;  // first draw: zero
    if (calls == 2) std::copy(std::begin(FE_N_BYTES), std::end(FE_N_BYTES), out);  // then n
    if (calls == 3) out[len - 1] = 7;
    return true;
  });
  RealKeyPair kp = GenerateKeyPair(false);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(kp.privkey, test::Key(7));
}

TEST_F(RandomSeam, FailingSourceThrows) {
  // A source that reports failure makes generation throw a runtime_error.
  compat::SetRandomSourceForTesting([](uint8_t*, size_t) { return false; });
  try {
    GenerateKeyPair(true);
    ADD_FAILURE() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "CSPRNG failure \xE2\x80\x94 cannot generate key safely");
  }
}

TEST(Keys, PayoutScript) {
  RealKeyPair kp;
  kp.privkey = test::Key(1);
  kp.pubkey = DerivePublicKey(kp.privkey);
  // The standard pay-to-pubkey-hash script wrapped around the 20-byte hash of key 1's public key.
  EXPECT_EQ(BytesToHex(kp.GetP2PKHScript()), "76a914751e76e8199196d454941c45d1b3a323f1433bd688ac");
  // Once script is set, it is returned as it is instead of the derived script.
  kp.script = {0x6a};
  EXPECT_EQ(kp.GetP2PKHScript(), Bytes{0x6a});
}

}  // namespace
}  // namespace murn
