#include "rpc/rpc_amount.h"

#include <cmath>
#include <stdexcept>

#include "core/constants.h"

namespace murn {

CoinAmount ParseCoinAmount(const std::string& text) {
  CoinAmount out;
  try {
    out.coins = std::stod(text);
  } catch (const std::out_of_range&) {
    out.status = CoinAmountStatus::kOutOfRange;
    return out;
  } catch (const std::invalid_argument&) {
    out.status = CoinAmountStatus::kNoNumber;
    return out;
  }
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
