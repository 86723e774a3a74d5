/*
 * Checks Uint256, a 256-bit unsigned value held as four 64-bit limbs with Limb(0) the lowest. The
 * tests cover conversion to and from 32 big-endian bytes and hex, bit length, and addition and
 * subtraction carrying across limbs and wrapping at the ends. They also cover shifts, saturating
 * forms and division, including division by zero.
 */
#include "chain/uint256.h"

#include <gtest/gtest.h>

namespace murn {
namespace {

TEST(Uint256Test, ByteOrderAndHex) {
  Bytes32 be{};
  // Byte 0 is the most significant byte, so its top bit becomes bit 63 of Limb(3). That top bit
  // also makes BitLength 256.
  be[0] = 0x80;
  be[31] = 0x01;
  Uint256 v = Uint256::FromBigEndian(be);
  EXPECT_EQ(v.Limb(3), 0x8000000000000000ull);
  EXPECT_EQ(v.Limb(0), 1u);
  EXPECT_EQ(v.ToBigEndian(), be);
  EXPECT_EQ(v.ToHex(), "8000000000000000000000000000000000000000000000000000000000000001");
  EXPECT_EQ(v.BitLength(), 256);
  EXPECT_EQ(Uint256().BitLength(), 0);
}

TEST(Uint256Test, ArithmeticAcrossLimbs) {
  const Uint256 one = Uint256::FromU64(1);
  const Uint256 big = Uint256::FromU64(~0ull);
  EXPECT_EQ((big + one).Limb(1), 1u);
  EXPECT_EQ((big + one).Limb(0), 0u);
  EXPECT_EQ((big + one) - one, big);
  // Subtraction wraps: 0 - 1 is the all-ones maximum.
  EXPECT_EQ(Uint256() - one, Uint256::Max());
  EXPECT_EQ((one << 200) >> 200, one);
  EXPECT_EQ((one << 130).Limb(2), 4u);
  // Shifting by the full width or more gives zero.
  EXPECT_EQ(one << 256, Uint256());
  // 0xF0 holds bits 4..7. Shifted by 60 they become bits 64..67, which is 0xF in Limb(1).
  EXPECT_EQ((Uint256::FromU64(0xF0) << 60).Limb(1), 0xFu);
  EXPECT_EQ(Uint256::Max().SaturatingAdd(one), Uint256::Max());
  EXPECT_EQ(big.SaturatingAdd(one), big + one);
  EXPECT_EQ((big + one).SaturatedU64(), ~0ull);
  EXPECT_EQ(Uint256::FromU64(7).SaturatedU64(), 7u);
}

TEST(Uint256Test, Division) {
  EXPECT_EQ(Uint256::FromU64(100) / Uint256::FromU64(7), Uint256::FromU64(14));
  EXPECT_EQ(Uint256::FromU64(5) / Uint256::FromU64(7), Uint256());
  // Dividing by zero yields zero rather than failing.
  EXPECT_EQ(Uint256::FromU64(5) / Uint256(), Uint256());
  const Uint256 p = (Uint256::FromU64(1) << 255) + Uint256::FromU64(12345);
  EXPECT_EQ(p / Uint256::FromU64(1), p);
  EXPECT_EQ(p / (Uint256::FromU64(1) << 128), Uint256::FromU64(1) << 127);
  EXPECT_EQ(Uint256::Max() / Uint256::Max(), Uint256::FromU64(1));
  // (a * b + r) / b == a for a value spanning several limbs.
  const Uint256 a = (Uint256::FromU64(0x123456789abcdefull) << 100) + Uint256::FromU64(99);
  const Uint256 b = Uint256::FromU64(1'000'003);
  Uint256 ab;
  // ab is a × 1'000'003 built by shift-and-add over the 20 bits of the multiplier, since 1'000'003
  // < 2^20. The remainder 1'000'002 is less than b, so the quotient must be exactly a.
  for (int bit = 0; bit < 20; ++bit) {
    if ((1'000'003 >> bit) & 1) ab = ab + (a << static_cast<unsigned>(bit));
  }
  EXPECT_EQ((ab + Uint256::FromU64(1'000'002)) / b, a);
}

}  // namespace
}  // namespace murn
