/*
 * Checks the two decimal readers. ParseDecimal accepts a string only if every character is a digit
 * and the value is at most the bound, which is inclusive and is UINT64_MAX in the one-argument
 * form. ParseLeadingDecimal reads the digits at the front and ignores what follows. Both fail on
 * empty, signed, spaced or overflowing input.
 */
#include "core/decimal.h"

#include <gtest/gtest.h>

namespace murn {
namespace {

TEST(Decimal, StrictReadsDigitsOnly) {
  EXPECT_EQ(ParseDecimal("0"), 0u);
  EXPECT_EQ(ParseDecimal("007"), 7u);
  // This is the largest accepted value. One more, 18446744073709551616, is in the failure list, so
  // overflow is detected instead of wrapping.
  EXPECT_EQ(ParseDecimal("18446744073709551615"), UINT64_MAX);
  for (const char* bad : {"", " 100", "100 ", "+100", "-1", "1e9", "0x10", "18446744073709551616",
                          "99999999999999999999", "1.5"})
    EXPECT_FALSE(ParseDecimal(bad)) << bad;
}

TEST(Decimal, BoundsAreInclusive) {
  EXPECT_EQ(ParseDecimal("65535", 65535), 65535u);
  EXPECT_FALSE(ParseDecimal("65536", 65535));
  EXPECT_FALSE(ParseDecimal("70000", 65535));
  EXPECT_EQ(ParseDecimal("5", 5), 5u);
  EXPECT_FALSE(ParseDecimal("6", 5));
  EXPECT_EQ(ParseLeadingDecimal("4294967295x", UINT32_MAX), UINT32_MAX);
  EXPECT_FALSE(ParseLeadingDecimal("4294967296", UINT32_MAX));
}

TEST(Decimal, LeadingReadsUpToTheFirstNonDigit) {
  EXPECT_EQ(ParseLeadingDecimal("12"), 12u);
  EXPECT_EQ(ParseLeadingDecimal("12x"), 12u);
  // Reading stops at the 'i', so only the 3 is taken.
  EXPECT_EQ(ParseLeadingDecimal("3indow_start=201"), 3u);
  EXPECT_EQ(ParseLeadingDecimal("18446744073709551615 "), UINT64_MAX);
  for (const char* bad : {"", "x", " 1", "-1", "18446744073709551616"}) EXPECT_FALSE(ParseLeadingDecimal(bad)) << bad;
}

}  // namespace
}  // namespace murn
