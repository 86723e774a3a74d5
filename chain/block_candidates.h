// The pooled transactions a new block on the chain's tip carries.
#pragma once

#include <cstdint>
#include <vector>

#include "chain/blockchain.h"
#include "chain/mempool.h"
#include "core/transaction.h"

namespace murn {

struct BlockCandidates {
  std::vector<Transaction> txs;  // best fee rate first
  uint64_t fees = 0;             // their recorded fees together
};

// The pool's best transactions within `max_count` and `max_bytes` that
// spend only outputs the chain holds unspent (none of coinbase shape),
// taken while their fees together stay within MAX_BLOCK_FEE_UNITS; a
// transaction that would pass it waits for a later block.
BlockCandidates PickBlockTransactions(Mempool& pool, const Blockchain& chain, uint64_t max_count, uint64_t max_bytes);

}  // namespace murn
