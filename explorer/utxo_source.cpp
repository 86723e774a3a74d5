// The origin of an unspent output, read from the transaction that made it.
#include "chain/blockchain.h"
#include "explorer/block_explorer.h"

namespace murn::explorer {

std::string BlockExplorer::ClassifyUTXOSource(const UTXO& utxo) const {
  // Through the transaction index: no block is copied.
  const auto found = chain_->FindTransaction(utxo.txid);
  if (!found || found->height != utxo.height) return "unknown";
  return ClassifySource(found->tx, found->position, builtins_);
}

}  // namespace murn::explorer
