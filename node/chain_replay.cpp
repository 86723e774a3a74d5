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

void MurnNode::SetCommitHook(CommitHook hook) {
  // The chain copies its hook under the write lock.
  std::unique_lock lock(chain_.mutex_);
  chain_.on_commit_ = std::move(hook);
}

void MurnNode::ResetLedgers() {
  tokens_.Reset();
  staking_.Reset();
  validators_.Reset();
}

void MurnNode::FeedLedgers(const Block& block, uint64_t supply) {
  tokens_.ProcessBlock(block);
  {
    std::lock_guard lock(staking_.mutex_);
    staking_.current_supply_ = supply;
  }
  staking_.ProcessBlock(block);
  uint64_t staked;
  {
    std::lock_guard lock(staking_.mutex_);
    staked = staking_.total_staked_;
  }
  validators_.network_stake_ = staked;
  validators_.ProcessBlock(block, [this](const std::string& address) { return StakeOf(address); });
}

uint64_t MurnNode::RebuildLedgers(uint64_t end, bool alone) {
  ResetLedgers();
  uint64_t supply = 0;
  bool feeding = true;
  auto step = [&](const Block& b, uint64_t i) {
    if (!b.transactions.empty()) supply = SupplyAfter(supply, b.transactions[0].TotalOutput());
    if (i == 0 || !feeding) return;
    try {
      FeedLedgers(b, supply);
    } catch (const std::exception& e) {
      std::cerr << "  [ERR] Ledger rebuild stopped at height " << i << ": " << e.what() << "\n";
      feeding = false;
    } catch (...) {
      std::cerr << "  [ERR] Ledger rebuild stopped at height " << i << ": unknown exception\n";
      feeding = false;
    }
  };
  if (alone) {
    // No other thread exists, so no writer can queue behind this lock and
    // the ledgers' own locks cannot be waited on by a reader of the chain:
    // the blocks are fed in place instead of copied out one by one.
    std::shared_lock lock(chain_.mutex_);
    const uint64_t n = std::min<uint64_t>(end, chain_.active_chain_.size());
    for (uint64_t i = 0; i < n; ++i) step(chain_.active_chain_[i], i);
    return supply;
  }
  // The tip is read afresh at every step: blocks may be added meanwhile.
  for (uint64_t i = 0; i < end && i <= chain_.tip_height_.load(); ++i) {
    Block b;
    try {
      b = chain_.GetBlock(i);
    } catch (const std::exception& e) {
      std::cerr << "  [ERR] Ledger rebuild stopped at height " << i << ": " << e.what() << "\n";
      break;
    }
    step(b, i);
  }
  return supply;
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
    bool empty;
    {
      std::shared_lock lock(chain_.mutex_);
      empty = chain_.active_chain_.empty();
    }
    // Tip() takes the lock itself, so it is called only after the release.
    if (!empty && HashToHex(chain_.Tip().header.GetHash()) != stored->tip_hex) {
      std::cerr << "  [WARN] Chain tip mismatch on replay \u2014 attempting recovery\n";
      complete = false;
    }
  }

  WireDB();

  const uint64_t end = chain_.tip_height_.load() + 1;
  LoadCominePool();
  {
    // The chain loaded these blocks without checking their spends, as it
    // had when they first came in; the ledgers take the same view.
    TrustedInputSignatures trust;
    ledger_supply_ = RebuildLedgers(end, true);
  }
  {
    std::shared_lock lock(chain_.mutex_);
    if (!chain_.active_chain_.empty()) {
      ledger_height_ = chain_.active_chain_.size() - 1;
      ledger_hash_ = chain_.active_chain_.back().header.GetHash();
    }
  }

  const uint64_t height = chain_.tip_height_.load();
  if (complete && height > 0) {
    std::cout << "  Chain replayed from disk: height=" << height
              << " supply=" << static_cast<double>(chain_.issued_supply_.load()) / static_cast<double>(MURN_UNITS)
              << " MURN\n";
  } else if (height > 0) {
    std::cout << "  Partial replay to height=" << height << "\n";
  } else {
    std::cout << "  Fresh start \u2014 waiting for peer sync\n";
  }
  synced_ = false;
}

}  // namespace murn
