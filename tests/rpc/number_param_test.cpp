// The whole-text readers behind every number parameter of the RPC service
// and the explorer.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>

#include "rpc/number_param.h"

namespace murn {
namespace {

using N = NumberStatus;

// Reals must match the JSON number grammar over the whole text, blanks at either end aside: only a
// leading minus, no leading zero before digits, digits on both sides of a point, and no hex, inf
// or nan.
TEST(NumberParamTest, RealsFollowTheJsonNumberGrammarEndToEnd) {
  struct Case {
    const char* text;
    N status;
    double value;
  };
  // A text such as 1e400 that overflows a double gives kOutOfRange, not kMalformed; the
  // 64-character hex texts must be refused even where they begin with digits.
  const Case cases[] = {
      {"1", N::kOk, 1},
      {"0", N::kOk, 0},
      {"-0.5", N::kOk, -0.5},
      {"1.5e-06", N::kOk, 1.5e-06},
      {"2E+3", N::kOk, 2000},
      {" \t1.25\r\n", N::kOk, 1.25},
      {"1e400", N::kOutOfRange, 0},
      {"-1e400", N::kOutOfRange, 0},
      {"", N::kMalformed, 0},
      {"   ", N::kMalformed, 0},
      {"0x1p3", N::kMalformed, 0},
      {"0x10", N::kMalformed, 0},
      {"1,5", N::kMalformed, 0},
      {"5MURN", N::kMalformed, 0},
      {"7zz", N::kMalformed, 0},
      {"1 2", N::kMalformed, 0},
      {"+1", N::kMalformed, 0},
      {"01", N::kMalformed, 0},
      {".5", N::kMalformed, 0},
      {"5.", N::kMalformed, 0},
      {"1e", N::kMalformed, 0},
      {"1e+", N::kMalformed, 0},
      {"-", N::kMalformed, 0},
      {"inf", N::kMalformed, 0},
      {"nan", N::kMalformed, 0},
      {"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", N::kMalformed, 0},
      {"3045a1b2c3d4e5f60718293a4b5c6d7e8f9012345678901234567890abcdef01", N::kMalformed, 0},
  };
  for (const Case& c : cases) {
    const RealParam r = ReadRealParam(c.text);
    EXPECT_EQ(r.status, c.status) << c.text;
    // Only an accepted text's value is compared; for a refusal the value is left unchecked.
    if (c.status == N::kOk) {
      EXPECT_EQ(r.value, c.value) << c.text;
    }
  }
  // An embedded zero byte is a stray character like any other.
  EXPECT_EQ(ReadRealParam(std::string("1\0", 2)).status, N::kMalformed);
}

// Unlike reals, whole numbers take leading zeros ("007" reads as 7) but no sign, point, exponent
// or hex; the bound is inclusive, so 4294967295 passes under UINT32_MAX and 4294967296 gives
// kOutOfRange.
TEST(NumberParamTest, WholeNumbersAreDecimalDigitsOnly) {
  struct Case {
    const char* text;
    uint64_t max;
    N status;
    uint64_t value;
  };
  const Case cases[] = {
      {"0", UINT64_MAX, N::kOk, 0},
      {"007", UINT64_MAX, N::kOk, 7},
      {" 42\n", UINT64_MAX, N::kOk, 42},
      {"18446744073709551615", UINT64_MAX, N::kOk, UINT64_MAX},
      {"18446744073709551616", UINT64_MAX, N::kOutOfRange, 0},
      {"4294967296", UINT32_MAX, N::kOutOfRange, 0},
      {"4294967295", UINT32_MAX, N::kOk, UINT32_MAX},
      {"", UINT64_MAX, N::kMalformed, 0},
      {"-1", UINT64_MAX, N::kMalformed, 0},
      {"+1", UINT64_MAX, N::kMalformed, 0},
      {"1.0", UINT64_MAX, N::kMalformed, 0},
      {"1e3", UINT64_MAX, N::kMalformed, 0},
      {"0x10", UINT64_MAX, N::kMalformed, 0},
      {"7zz", UINT64_MAX, N::kMalformed, 0},
      {"1 2", UINT64_MAX, N::kMalformed, 0},
  };
  // The value is checked on every case here, so a refused text must leave it at 0.
  for (const Case& c : cases) {
    const WholeParam w = ReadWholeParam(c.text, c.max);
    EXPECT_EQ(w.status, c.status) << c.text;
    EXPECT_EQ(w.value, c.value) << c.text;
  }
}

// The throwing forms keep the split of the standard conversions: a stray character throws
// std::invalid_argument, overflow throws std::out_of_range, and blanks around the number still
// pass.
TEST(NumberParamTest, ThrowingFormsWordTheirErrorsAsTheStandardConversions) {
  EXPECT_EQ(ReadRealOrThrow(" 2.5 ", "stod"), 2.5);
  EXPECT_THROW(ReadRealOrThrow("2.5x", "stod"), std::invalid_argument);
  EXPECT_THROW(ReadRealOrThrow("1e999", "stod"), std::out_of_range);
  EXPECT_EQ(ReadWholeOrThrow("12", "stoull"), 12u);
  EXPECT_THROW(ReadWholeOrThrow("12x", "stoull"), std::invalid_argument);
  EXPECT_THROW(ReadWholeOrThrow("99999999999999999999", "stoull"), std::out_of_range);
  // ReadWholeOr folds overflow into std::invalid_argument with the given message, so an
  // out-of-range height is refused with the same text as a malformed one.
  try {
    ReadWholeOr("99999999999999999999", "Invalid height");
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Invalid height");
  }
  EXPECT_THROW(ReadRealOr("abc", "Invalid multiplier"), std::invalid_argument);
}

}  // namespace
}  // namespace murn
