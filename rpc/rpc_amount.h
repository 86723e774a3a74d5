// Coin amounts given as decimal text in RPC parameters.
#pragma once

#include <cstdint>
#include <string>

namespace murn {

enum class CoinAmountStatus {
  kOk,
  kNoNumber,     // the whole text is not a number
  kOutOfRange,   // outside the double range
  kNotPositive,  // not finite, not above 0, or rounding to 0 units
  kAboveSupply,  // more than the maximum supply
};

struct CoinAmount {
  uint64_t units = 0;  // set only for kOk
  CoinAmountStatus status = CoinAmountStatus::kNoNumber;
  double coins = 0;  // the number read; 0 for kNoNumber and kOutOfRange
};

// Reads `text` whole as ReadRealParam does (blanks around it allowed,
// nothing else) and converts coins to base units, rounding to the nearest
// unit, so "0.29" is 29,000,000 units.
CoinAmount ParseCoinAmount(const std::string& text);

}  // namespace murn
