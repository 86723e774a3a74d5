/*
 * Checks the hex and Base58 codecs. HashToHex writes a Bytes32 in stored order. HexToHash reads
 * leniently, while TryParseHex and TryParseHash reject bad characters and wrong lengths.
 * Base58Decode maps each leading '1' to a zero byte and returns empty on any bad character.
 * Base58CheckEncode/Decode round-trip a version byte and a payload, and on failure they leave both
 * outputs as they were.
 */
#include <gtest/gtest.h>

#include "core/base58.h"
#include "core/hash.h"
#include "core/hex.h"

namespace murn {
namespace {


TEST(Hex, EncodeInStoredOrder) {
  Bytes32 h;
  for (int i = 0; i < 32; ++i) h[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(HashToHex(h), "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
  EXPECT_EQ(BytesToHex(nullptr, 0), "");
}

TEST(Hex, LenientHashReader) {
  // Fills out to 64 hex characters with '0', the zero bytes that HexToHash leaves where the input
  // ran out.
  auto pad = [](std::string s) { return s + std::string(64 - s.size(), '0'); };
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ab", pad("ab")},
      {"abc", pad("ab")},
      {"zz12", pad("0012")},
      {"AB", pad("ab")},
      {"z1", pad("01")},
      {"", pad("")},
      {std::string(64, 'f') + "123456", std::string(64, 'f')},
  };
  // An odd trailing nibble is dropped ("abc"), and each non-hex character reads as a zero nibble
  // ("z1" gives 01). Upper case is accepted but written lower, and characters past 64 are ignored.
  for (const auto& c : cases) EXPECT_EQ(HashToHex(HexToHash(c.in)), c.out) << c.in;
}

TEST(Hex, StrictReaders) {
  EXPECT_FALSE(TryParseHex("abc"));
  EXPECT_FALSE(TryParseHex("0g"));
  EXPECT_EQ(*TryParseHex("00FFab"), (Bytes{0x00, 0xff, 0xab}));
  EXPECT_EQ(*TryParseHex(""), Bytes{});
  // Exactly 64 hex characters are required, so a short string fails and so does a non-hex 64th
  // character.
  EXPECT_FALSE(TryParseHash(std::string(63, '0')));
  EXPECT_FALSE(TryParseHash(std::string(63, '0') + "x"));
  EXPECT_TRUE(TryParseHash(std::string(64, 'A')));
}

TEST(Base58, Decode) {
  struct Case {
    std::string in;
    Bytes out;
  } cases[] = {
      {"", {}}, {"1", {0}}, {"11", {0, 0}}, {"2", {1}}, {"z", {57}}, {"21", {58}}, {"1z", {0, 57}},
  };
  // After the leading '1's, the characters are base-58 digits: "21" is 1*58 + 0 = 58.
  for (const auto& c : cases) EXPECT_EQ(Base58Decode(c.in), c.out) << c.in;
  // An empty result signals failure, which looks the same as decoding "".
  for (std::string bad : {"0", "O", "I", "l", "2 2", "2\x80", "\xff"}) EXPECT_TRUE(Base58Decode(bad).empty()) << bad;
}

TEST(Base58, CheckEncodeVectors) {
  Bytes h160 = *TryParseHex("751e76e8199196d454941c45d1b3a323f1433bd6");
  EXPECT_EQ(Base58CheckEncode(0x32, h160), "MJaRnao1s62a2zAKSkmG582KbLKianqb7v");
  EXPECT_EQ(Base58CheckEncode(0x6F, h160), "mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r");
  // The lone '1' stands for the zero version byte, and the rest encodes the checksum.
  EXPECT_EQ(Base58CheckEncode(0x00, {}), "1Wh4bh");

  // The outputs start out non-zero so the test can see them being overwritten.
  uint8_t version = 0xaa;
  Bytes payload{1};
  ASSERT_TRUE(Base58CheckDecode("1Wh4bh", version, payload));
  EXPECT_EQ(version, 0);
  EXPECT_TRUE(payload.empty());

  ASSERT_TRUE(Base58CheckDecode("MJaRnao1s62a2zAKSkmG582KbLKianqb7v", version, payload));
  EXPECT_EQ(version, 0x32);
  EXPECT_EQ(payload, h160);

  // One "1" per leading zero byte, and the zeros survive a round trip.
  std::string z = Base58CheckEncode(0x00, Bytes{0, 0, 5});
  EXPECT_EQ(z.substr(0, 3), "111");
  EXPECT_NE(z[3], '1');
  ASSERT_TRUE(Base58CheckDecode(z, version, payload));
  EXPECT_EQ(payload, (Bytes{0, 0, 5}));
}

TEST(Base58, CheckDecodeFailuresLeaveOutputs) {
  std::string good = "MJaRnao1s62a2zAKSkmG582KbLKianqb7v";
  std::string changed = good;
  // Changing one character breaks the checksum.
  changed[10] = changed[10] == 'a' ? 'b' : 'a';
  // A text of four bytes or fewer, a changed character, a bad character.
  for (std::string bad : {std::string("1111"), std::string("2z"), changed, std::string("MJaRnao0s62")}) {
    uint8_t version = 0x77;
    Bytes payload{9, 9};
    EXPECT_FALSE(Base58CheckDecode(bad, version, payload)) << bad;
    EXPECT_EQ(version, 0x77);
    EXPECT_EQ(payload, (Bytes{9, 9}));
  }
}

}  // namespace
}  // namespace murn
