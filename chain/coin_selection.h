// Greedy choice of coins locked to one script: largest first until the
// amount plus fee is covered.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "chain/utxo.h"
#include "core/bytes.h"

namespace murn {

class Blockchain;

struct CoinSelection {
  std::vector<UTXO> selected;  // in the order taken: value descending
  uint64_t total = 0;          // sum of selected when sufficient, else 0
  uint64_t change = 0;         // total − (amount + fee) when sufficient, else 0
  bool sufficient = false;
};

// `excluded` holds outpoint keys (UTXOKey form) already spent by pooled
// transactions. No cap on the number of coins; an amount plus fee past 64
// bits can never be covered.
CoinSelection SelectCoins(const Blockchain& chain, const Bytes& script, uint64_t amount, uint64_t fee,
                          const std::unordered_set<std::string>& excluded);

}  // namespace murn
