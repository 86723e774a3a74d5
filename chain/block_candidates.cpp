/*
 * Builds a new block's transactions from the pool's picks within the count and byte limits. Each
 * pick with a single null-prevout input, or with an input the chain does not hold unspent, is
 * dropped. The rest are kept while their fees together stay within MAX_BLOCK_FEE_UNITS.
 */
#include "chain/block_candidates.h"

#include <utility>

namespace murn {
namespace {

bool HasOnlyNullInput(const Transaction& tx) { return tx.inputs.size() == 1 && tx.inputs[0].IsNullPrevout(); }

bool SpendsOnlyUnspent(const Blockchain& chain, const Transaction& tx) {
  for (const auto& in : tx.inputs) {
    if (in.IsNullPrevout()) continue;
    if (!chain.GetUTXO(in.prev_txid, in.prev_index)) return false;
  }
  return true;
}

}  // namespace

BlockCandidates PickBlockTransactions(Mempool& pool, const Blockchain& chain, uint64_t max_count, uint64_t max_bytes) {
  BlockCandidates picked;
  for (auto& [tx, fee] : pool.GetBlockTransactionsWithFees(max_count, max_bytes)) {
    if (HasOnlyNullInput(tx) || !SpendsOnlyUnspent(chain, tx)) continue;
    // Fees past what one coinbase can pay out would burn.
    if (fee > MAX_BLOCK_FEE_UNITS - picked.fees) continue;
    picked.fees += fee;
    picked.txs.push_back(std::move(tx));
  }
  return picked;
}

}  // namespace murn
