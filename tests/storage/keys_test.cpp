/*
 * Checks the storage key builders, the strict decimal parser and the UTXO value encoding against
 * exact strings and bytes. The key tests compare each builder's output literally. The number test
 * tables which inputs are accepted and which are refused. The value tests round-trip encodings and
 * then feed the decoder damaged copies.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/hex.h"
#include "storage/keys.h"

namespace murn::db {
namespace {

Bytes32 Filled(uint8_t b) {
  Bytes32 h;
  h.fill(b);
  return h;
}

TEST(StorageKeys, Layouts) {
  // Bytes of 0xab give the lowercase hex "abab…", built here by putting 'b' at each odd index;
  // BlockKey must give the same key from the bytes and from the hex.
  Bytes32 h = Filled(0xab);
  std::string hex(64, 'a');
  for (size_t i = 1; i < 64; i += 2) hex[i] = 'b';
  EXPECT_EQ(BlockKey(h), "b:" + hex);
  EXPECT_EQ(BlockKey(hex), "b:" + hex);
  EXPECT_EQ(UtxoKey(Filled(0), 10), "u:" + std::string(64, '0') + ":10");
  // The output index is written in decimal, so the largest 32-bit index becomes ten digits, not
  // hex.
  EXPECT_EQ(UtxoKey(Filled(0), 0xffffffff), "u:" + std::string(64, '0') + ":4294967295");
  EXPECT_EQ(BlockHeightKey(hex), "idx:" + hex + ":height");
  EXPECT_EQ(BlockBitsKey(hex), "idx:" + hex + ":bits");
  EXPECT_EQ(HeightIndexKey(0), "idx:height:0");
  // The largest uint64 is written out in full, twenty digits.
  EXPECT_EQ(HeightIndexKey(18446744073709551615ull), "idx:height:18446744073709551615");
  EXPECT_EQ(MinerCountKey(Bytes{0x76, 0xa9, 0x14}), "miner:count:76a914");
}

// Leading zeros are accepted while the text has at most 20 digits; 21 digits are refused even when
// the value is 1, as are signs, spaces, other characters and an embedded NUL.
TEST(StorageKeys, StrictNumbers) {
  struct Case {
    std::string text;
    std::optional<uint64_t> want;
  } cases[] = {
      {"0", 0},
      {"5", 5},
      {"007", 7},
      {"951293755", 951293755},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"000000000000000000001", std::nullopt},  // 21 digits
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {" 5", std::nullopt},
      {"5 ", std::nullopt},
      {"5x", std::nullopt},
      {std::string("5\0", 2), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseU64Strict(c.text), c.want) << "'" << c.text << "'";
  EXPECT_EQ(FormatU64(951293755), "951293755");
}

TEST(StorageKeys, HashHex) {
  EXPECT_TRUE(IsHashHex(std::string(64, 'f')));
  // Only lowercase hex counts as a hash, and the length must be exactly 64.
  EXPECT_FALSE(IsHashHex(std::string(64, 'F')));
  EXPECT_FALSE(IsHashHex(std::string(63, '0')));
  EXPECT_FALSE(IsHashHex(std::string(65, '0')));
  EXPECT_FALSE(IsHashHex(std::string(63, '0') + "g"));
}

TEST(UtxoValue, EncodesValueLengthByteAndWholeScript) {
  Bytes script25(25, 0x76);
  std::string v = EncodeUtxoValue(1000, script25);
  ASSERT_EQ(v.size(), 34u);
  // The value comes first as 8 little-endian bytes, then one length byte: 1000 = 0x03e8 gives e8
  // 03 and six zeros, and 25 = 0x19.
  EXPECT_EQ(BytesToHex(reinterpret_cast<const uint8_t*>(v.data()), 9), "e80300000000000019");
  EXPECT_EQ(v.substr(9), std::string(25, 0x76));

  Bytes script300(300);
  for (size_t i = 0; i < script300.size(); ++i) script300[i] = static_cast<uint8_t>(i);
  std::string big = EncodeUtxoValue(UINT64_MAX, script300);
  ASSERT_EQ(big.size(), 309u);
  // The length byte holds the script size modulo 256: 300 − 256 = 44 = 0x2c. Decoding still
  // returns all 300 bytes, so the script runs to the end of the value (8 + 1 + 300 = 309).
  EXPECT_EQ(static_cast<uint8_t>(big[8]), 0x2c);
  auto back = DecodeUtxoValue(big);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->value, UINT64_MAX);
  EXPECT_EQ(back->script_pubkey, script300);

  auto empty = DecodeUtxoValue(EncodeUtxoValue(0, {}));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->script_pubkey.empty());
}

TEST(UtxoValue, DecoderRefusesDamagedValues) {
  std::string good = EncodeUtxoValue(1000, Bytes(25, 1));
  EXPECT_FALSE(DecodeUtxoValue(""));
  // Eight bytes hold the value but no length byte.
  EXPECT_FALSE(DecodeUtxoValue(good.substr(0, 8)));
  EXPECT_FALSE(DecodeUtxoValue(good.substr(0, 33)));  // script cut short
  EXPECT_FALSE(DecodeUtxoValue(good + "x"));          // trailing byte
  std::string wrong_len = good;
  // A length byte of 24 against a 25-byte script is refused, even though nothing else is damaged.
  wrong_len[8] = 24;
  EXPECT_FALSE(DecodeUtxoValue(wrong_len));
}

}  // namespace
}  // namespace murn::db
