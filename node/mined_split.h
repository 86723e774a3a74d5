// The coinbase of a block the node mined itself, rebuilt after the search
// with the node's own split: the promotion multiplier, the pool's share,
// the vault's hundredth blocks and the emission reserve.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/bytes.h"

namespace murn {

// Issued supply above which every block pays the vault alone.
inline constexpr uint64_t EMISSION_RESERVE_SUPPLY = 1'889'999'999'999'999;
// Every block at a multiple of this height pays the vault and the pool.
inline constexpr uint64_t POOL_PAYOUT_INTERVAL = 100;

enum class MinedKind {
  kOrdinary,   // miner, pool, vault (with the fees), endorsement pool
  kHundredth,  // vault only; the pool is paid out and reset
  kReserve,    // vault only; the pool keeps accruing off hundredth heights
};

struct MinedSplit {
  MinedKind kind = MinedKind::kOrdinary;
  uint64_t reward = 0;      // R
  uint64_t pool_units = 0;  // what the pool accrues for this block
  std::vector<std::pair<Bytes, uint64_t>> pairs;
};

// R for the largest running promotion multiplier: the whole part of
// m × 190,258,751 when m > 1, else the subsidy. Multipliers past the
// promotions' own maximum count as that maximum.
uint64_t MinedReward(double multiplier);

// The (script, amount) pairs of the rebuilt coinbase at `height` on top of
// `issued_supply`, with fees `fees`. The total never passes what the chain
// lets one coinbase pay (ten subsidies, and no more than the supply cap
// leaves); any excess comes off the vault first.
MinedSplit MinedCoinbasePairs(uint64_t height, uint64_t issued_supply, uint64_t fees, double multiplier,
                              const Bytes& miner_script, const Bytes& pool_script, const Bytes& vault_script,
                              const Bytes& endorsement_script);

}  // namespace murn
