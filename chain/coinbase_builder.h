// The coinbase of a block a node builds.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/transaction.h"

namespace murn {

// Transaction::CreateProportionalCoinbase of `pairs` (those with an amount
// and a script become outputs). When none pays anything, as at the supply
// cap in a block without fees, the coinbase still needs an output: one of
// value 0 to the vault.
Transaction BuildCoinbase(const std::vector<std::pair<Bytes, uint64_t>>& pairs, const std::string& text);

}  // namespace murn
