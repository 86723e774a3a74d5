#include "rpc/rpc_amount.h"

#include <cmath>

#include "core/constants.h"
#include "rpc/number_param.h"

namespace murn {

CoinAmount ParseCoinAmount(const std::string& text) {
  CoinAmount out;
  const RealParam read = ReadRealParam(text);
  if (read.status != NumberStatus::kOk) {
    out.status = read.status == NumberStatus::kOutOfRange ? CoinAmountStatus::kOutOfRange : CoinAmountStatus::kNoNumber;
    return out;
  }
  out.coins = read.value;
  if (!std::isfinite(out.coins) || !(out.coins > 0)) {
    out.status = CoinAmountStatus::kNotPositive;
    return out;
  }
  // Compared as a double before the conversion, so no value outside the
  // 64-bit range is ever converted.
  const double units = std::round(out.coins * static_cast<double>(MURN_UNITS));
  if (units > static_cast<double>(MAX_SUPPLY_UNITS)) {
    out.status = CoinAmountStatus::kAboveSupply;
    return out;
  }
  out.units = static_cast<uint64_t>(units);
  out.status = out.units == 0 ? CoinAmountStatus::kNotPositive : CoinAmountStatus::kOk;
  return out;
}

}  // namespace murn
