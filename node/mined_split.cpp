/*
 * R is worked out from the multiplier, and then one of three splits is chosen. Past the emission
 * reserve, or on a vault-interval height, R plus fees goes to the vault. Otherwise miner, pool,
 * vault and endorsement pool share it. CapCoinbasePairs trims the pairs last.
 */
#include "node/mined_split.h"

#include <algorithm>
#include <cmath>

#include "chain/blockchain.h"
#include "core/constants.h"
#include "ledgers/promo_engine.h"

namespace murn {
namespace {

// Clamps at UINT64_MAX instead of wrapping when fees are added.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

}  // namespace

uint64_t MinedReward(double multiplier) {
  // This also sends NaN to the subsidy, since every comparison with NaN is false.
  if (!(multiplier > 1.0)) return BLOCK_REWARD_UNITS;
  const double m = std::min(multiplier, PROMO_MAX_MULTIPLIER);
  return static_cast<uint64_t>(m * 190258751.0);
}

MinedSplit MinedCoinbasePairs(uint64_t height, uint64_t issued_supply, uint64_t fees, double multiplier,
                              const Bytes& miner_script, const Bytes& pool_script, const Bytes& vault_script,
                              const Bytes& endorsement_script) {
  MinedSplit s;
  const uint64_t r = MinedReward(multiplier);
  s.reward = r;
  const bool hundredth = height % VAULT_BLOCK_INTERVAL == 0;
  const uint64_t p = r * 20 / 100;
  if (issued_supply > EMISSION_RESERVE_SUPPLY) {
    s.kind = MinedKind::kReserve;
    // Past the reserve, the pool still accrues its 20% except on vault-interval heights.
    s.pool_units = hundredth ? 0 : p;
    s.pairs.emplace_back(vault_script, SaturatingAdd(r, fees));
  } else if (hundredth) {
    s.kind = MinedKind::kHundredth;
    s.pairs.emplace_back(vault_script, SaturatingAdd(r, fees));
  } else {
    s.pool_units = p;
    const uint64_t m = r * 50 / 100;
    // The remainder is what is left after the miner's half and the pool's and vault's 20% each.
    // For example, R 1001 gives m 500, p 200 and e 101.
    const uint64_t e = r - m - 2 * p;
    s.pairs.emplace_back(miner_script, m);
    s.pairs.emplace_back(pool_script, p);
    s.pairs.emplace_back(vault_script, SaturatingAdd(fees, p));
    if (!endorsement_script.empty() && e != 0) s.pairs.emplace_back(endorsement_script, e);
  }
  CapCoinbasePairs(s.pairs, issued_supply, fees);
  return s;
}

}  // namespace murn
