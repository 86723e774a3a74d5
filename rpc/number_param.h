// Number parameters of RPC methods and explorer endpoints, read whole: the
// text, trimmed of surrounding blanks, must be a number of the expected kind
// from its first character to its last, so no stray character is dropped
// and no text that merely begins with a number (a pasted key, "5MURN") is
// ever taken for one.
#pragma once

#include <cstdint>
#include <string_view>

namespace murn {

enum class NumberStatus {
  kOk,
  kMalformed,   // not a number of the kind asked for
  kOutOfRange,  // well formed, but beyond what the kind holds
};

struct RealParam {
  NumberStatus status = NumberStatus::kMalformed;
  double value = 0;  // set only for kOk
};

// Amounts, fees, prices and multipliers: the JSON number grammar end to end
// (an optional "-", no leading zeros, an optional fraction and exponent;
// "1.5e-06" as JSON writers print it), read without the locale. No sign
// "+", no hexadecimal, no "inf" or "nan". kOutOfRange beyond the double
// range either way.
RealParam ReadRealParam(std::string_view text);

struct WholeParam {
  NumberStatus status = NumberStatus::kMalformed;
  uint64_t value = 0;  // set only for kOk
};

// Counts, tiers, heights, durations and ids: ASCII digits only, at least
// one; kOutOfRange above `max`.
WholeParam ReadWholeParam(std::string_view text, uint64_t max = UINT64_MAX);

// The two readers with the errors of the standard conversions they stand
// in for: std::invalid_argument(`name`) for a text that is not a number of
// the kind, std::out_of_range(`name`) for one out of range.
double ReadRealOrThrow(std::string_view text, const char* name);
uint64_t ReadWholeOrThrow(std::string_view text, const char* name, uint64_t max = UINT64_MAX);
// The readers with one std::invalid_argument text for both.
double ReadRealOr(std::string_view text, const char* invalid);
uint64_t ReadWholeOr(std::string_view text, const char* invalid, uint64_t max = UINT64_MAX);

}  // namespace murn
