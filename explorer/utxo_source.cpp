// The origin of an unspent output, read from the transaction that made it.
#include "chain/blockchain.h"
#include "explorer/block_explorer.h"

namespace murn::explorer {

std::string BlockExplorer::ClassifyUTXOSource(const UTXO& utxo) const {
  try {
    const Block block = chain_->GetBlock(utxo.height);
    for (size_t i = 0; i < block.transactions.size(); ++i) {
      if (block.transactions[i].GetTxID() == utxo.txid) return ClassifySource(block.transactions[i], i, builtins_);
    }
  } catch (...) {
  }
  return "unknown";
}

}  // namespace murn::explorer
