// Start-up replay: stored blocks back into the chain, then the ledgers
// rebuilt from the chain. Nothing is written to the stores.
#include <algorithm>
#include <iostream>
#include <mutex>
#include <shared_mutex>

#include "core/hex.h"
#include "ledgers/ledger_ops.h"
#include "node/murn_node.h"
#include "node/stored_block_reader.h"

namespace murn {

void MurnNode::SetCommitHook(CommitHook hook) { chain_.SetCommitHook(std::move(hook)); }

void MurnNode::WireDB() {
  SetCommitHook([this](const Block& block, const SpentList& spent, const std::vector<UTXO>& created) {
    committer_.Commit(block, spent, created);
  });
}

void MurnNode::ReplayChain(uint64_t tip_height) {
  SetCommitHook(nullptr);

  // Stored blocks were checked when they first came in; a clock set back
  // must not cut the chain at a "future" block.
  const AcceptOptions replay{true, true, true};
  if (auto genesis = LoadStoredBlock(db_, 0)) chain_.AcceptBlock(*genesis, replay);
  bool complete = true;
  {
    StoredBlockReader reader(db_, 1, tip_height);
    for (uint64_t h = 1; h <= tip_height; ++h) {
      auto b = reader.Next();
      if (!b) {
        complete = false;
        break;
      }
      chain_.AcceptBlock(*b, replay);
    }
  }

  if (auto stored = db_.ReadChainTip()) {
    const auto tip = chain_.TipHeader();
    if (tip && HashToHex(tip->hash) != stored->tip_hex) {
      std::cerr << "  [WARN] Chain tip mismatch on replay \u2014 attempting recovery\n";
      complete = false;
      replay_missed_tip_ = true;
    }
  }

  WireDB();

  const uint64_t end = chain_.TipHeight() + 1;
  LoadCominePool();
  {
    // The chain loaded these blocks without checking their spends, as it
    // had when they first came in; the ledgers take the same view.
    TrustedInputSignatures trust;
    ledger_supply_ = committer_.RebuildLedgers(end, true);
  }
  if (const auto tip = chain_.TipHeader()) {
    ledger_height_ = tip->height;
    ledger_hash_ = tip->hash;
  }

  const uint64_t height = chain_.TipHeight();
  if (complete && height > 0) {
    std::cout << "  Chain replayed from disk: height=" << height
              << " supply=" << static_cast<double>(chain_.IssuedSupply()) / static_cast<double>(MURN_UNITS)
              << " MURN\n";
  } else if (height > 0) {
    std::cout << "  Partial replay to height=" << height << "\n";
  } else {
    std::cout << "  Fresh start \u2014 waiting for peer sync\n";
  }
  synced_ = false;
}

}  // namespace murn
