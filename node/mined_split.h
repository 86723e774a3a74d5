// The coinbase of a block the node mined itself, rebuilt after the search
// with the node's own split: the promotion multiplier, the pool's share,
// the vault's hundredth blocks and the emission reserve.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "node/block_assembly.h"

namespace murn {

enum class MinedKind {
  kOrdinary,   // miner, pool, vault (with the fees), endorsement pool
  kHundredth,  // vault only; the pool is paid out and reset
  kReserve,    // vault only; the pool keeps accruing off hundredth heights
};

struct MinedSplit {
  MinedKind kind = MinedKind::kOrdinary;
  uint64_t reward = 0;      // R
  uint64_t pool_units = 0;  // what the pool accrues for this block
  CoinbasePairs pairs;
};

// R for the largest running promotion multiplier: the whole part of
// m × 190,258,751 when m > 1, else the subsidy. Multipliers past the
// promotions' own maximum count as that maximum.
uint64_t MinedReward(double multiplier);

// The (script, amount) pairs of the rebuilt coinbase at `height` on top of
// `issued_supply`, with fees `fees`, capped as the template's
// (CapCoinbasePairs): never more than one coinbase may pay.
MinedSplit MinedCoinbasePairs(uint64_t height, uint64_t issued_supply, uint64_t fees, double multiplier,
                              const Bytes& miner_script, const Bytes& pool_script, const Bytes& vault_script,
                              const Bytes& endorsement_script);

}  // namespace murn
