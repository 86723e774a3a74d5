/*
 * Walks the script's unspent outputs in the order the chain returns them, skipping excluded
 * outpoints, and stops at the first prefix whose sum covers amount plus fee.
 */
#include "chain/coin_selection.h"

#include "chain/blockchain.h"
#include "core/transaction.h"

namespace murn {

CoinSelection SelectCoins(const Blockchain& chain, const Bytes& script, uint64_t amount, uint64_t fee,
                          const std::unordered_set<std::string>& excluded) {
  CoinSelection r;
  const bool overflow = amount > UINT64_MAX - fee;
  const uint64_t target = overflow ? 0 : amount + fee;
  uint64_t sum = 0;
  for (auto& coin : chain.GetUTXOsForScript(script)) {
    if (!excluded.empty() && excluded.count(UTXOKey(coin.txid, coin.vout))) continue;
    sum += coin.value;  // distinct unspent outputs: bounded by the supply
    r.selected.push_back(std::move(coin));
    if (!overflow && sum >= target) {
      r.total = sum;
      r.change = sum - target;
      r.sufficient = true;
      return r;
    }
  }
  // Reached when the loop never met the target; a zero amount and fee with no coins still counts
  // as sufficient.
  if (!overflow && sum >= target) {
    r.total = sum;
    r.change = sum - target;
    r.sufficient = true;
  }
  return r;
}

}  // namespace murn
