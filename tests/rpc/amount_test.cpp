// The coin-amount reader every payment and staking method shares.
#include <gtest/gtest.h>

#include <string>

#include "rpc/rpc_amount.h"

namespace murn {
namespace {

using S = CoinAmountStatus;

// Each row runs through ParseCoinAmount and checks both the status and the unit count, and every
// refused row expects 0 units.
TEST(CoinAmountTest, ReadsTheWholeTextAndRoundsToTheNearestUnit) {
  struct Case {
    const char* text;
    S status;
    uint64_t units;
  };
  // "1e300" is a finite double, so it is refused only against the supply, while "1e400" overflows
  // a double and gets kOutOfRange before any supply check. A minus sign gives kNotPositive, not
  // kNoNumber, because the text still reads as a number.
  const Case cases[] = {
      {"1", S::kOk, 100'000'000},
      {"0.29", S::kOk, 29'000'000},  // 0.29 × 10^8 is 28,999,999.999…
      {"0.00000001", S::kOk, 1},
      {"0.000000005", S::kOk, 1},  // half a unit rounds up
      {"  2.5e1 ", S::kOk, 2'500'000'000},
      {"1.5e-06", S::kOk, 150},
      {"2.5e1xyz", S::kNoNumber, 0},  // never the leading part of a text
      {"0x10", S::kNoNumber, 0},
      {"21000000", S::kOk, 2'100'000'000'000'000},
      {"21000000.00000001", S::kAboveSupply, 0},
      {"1e300", S::kAboveSupply, 0},
      {"1e400", S::kOutOfRange, 0},
      {"-1e400", S::kOutOfRange, 0},
      {"", S::kNoNumber, 0},
      {"abc", S::kNoNumber, 0},
      {".", S::kNoNumber, 0},
      {"nan", S::kNoNumber, 0},
      {"inf", S::kNoNumber, 0},
      {"-inf", S::kNoNumber, 0},
      {"0", S::kNotPositive, 0},
      {"-0", S::kNotPositive, 0},
      {"-1", S::kNotPositive, 0},
      {"1e-9", S::kNotPositive, 0},  // rounds to 0 units
  };
  for (const Case& c : cases) {
    const CoinAmount a = ParseCoinAmount(c.text);
    EXPECT_EQ(a.status, c.status) << c.text;
    EXPECT_EQ(a.units, c.units) << c.text;
  }
}

// coins keeps the double that was read even when the status refuses it, so "-5" and "0" stay apart
// although both are kNotPositive.
TEST(CoinAmountTest, KeepsTheNumberReadForCallersThatTellZeroFromNegative) {
  EXPECT_EQ(ParseCoinAmount("-5").coins, -5.0);
  EXPECT_EQ(ParseCoinAmount("0").coins, 0.0);
  EXPECT_EQ(ParseCoinAmount("1e-9").coins, 1e-9);
  EXPECT_EQ(ParseCoinAmount("0.29").coins, 0.29);
}

}  // namespace
}  // namespace murn
