#include "node/block_committer.h"

#include <iostream>

#include "core/address.h"
#include "core/hex.h"
#include "net/download_scope.h"
#include "node/murn_node.h"
#include "storage/keys.h"

namespace murn {
namespace {

const Bytes& VaultScript() {
  static const Bytes script = AddressToScript(VAULT_ADDRESS);
  return script;
}

// What the coinbase pays above what it mints on top of `issued_before`
// (the fees), when the block carries more than its coinbase.
uint64_t VaultAmount(const Block& block, uint64_t issued_before) {
  if (block.transactions.size() <= 1 || block.transactions[0].outputs.empty()) return 0;
  const uint64_t total = block.transactions[0].TotalOutput();
  return total - Blockchain::MintedAmount(total, issued_before);
}

uint64_t CoinbaseTotal(const Block& block) {
  return block.transactions.empty() ? 0 : block.transactions[0].TotalOutput();
}

}  // namespace

BlockCommitter::BlockCommitter(MurnNode& node)
    : node_(node), records_(node.db_, [this](uint64_t height, const char* step) { PersistenceFailed(height, step); }) {}

void BlockCommitter::Commit(const Block& block, const SpentList& spent, const std::vector<UTXO>& created) {
  const uint64_t h = block.height;
  try {
    // Once a block's records failed, the ledgers stay on what was stored
    // (and that block): nothing later is fed or written.
    const bool feeding = !node_.persist_failed_;
    uint64_t before = 0, supply = 0;
    if (feeding) {
      before = AlignLedgers(block);
      supply = SupplyAfter(before, CoinbaseTotal(block));
    }
    StoreRecords(block, spent, created, supply);
    if (feeding) {
      FeedLedgers(block, supply);
      MaybeCheckpoint(block, supply, node_.chain_.TipHeight());
    }
    SweepPool();
    CreditVault(block, before);
    if (feeding) PublishLedgerTip(block, supply);
  } catch (const std::exception& e) {
    std::cerr << "  [ERROR] on_commit_ exception at height " << h << ": " << e.what() << "\n";
    return;
  } catch (...) {
    std::cerr << "  [ERROR] on_commit_ unknown exception at height " << h << "\n";
    return;
  }
  CountPayouts(block);
}

uint64_t BlockCommitter::AlignLedgers(const Block& block) {
  const uint64_t h = block.height;
  if (h == node_.ledger_height_ + 1 && block.header.prev_hash == node_.ledger_hash_) return node_.ledger_supply_;
  if (h == 0) return RebuildLedgers(0);
  // The chain switched branches (or an earlier block never reached the
  // ledgers): start from the newest copy the active chain still holds.
  const LedgerCheckpoint* cp = checkpoints_.Newest(h - 1, [this](uint64_t height, const Bytes32& hash) {
    return node_.chain_.ActiveHashAt(height) == hash;
  });
  if (!cp) return RebuildLedgers(h);
  node_.tokens_.Restore(cp->tokens);
  node_.staking_.Restore(cp->staking);
  node_.validators_.Restore(cp->validators);
  return FeedRange(cp->height + 1, h, cp->supply, false);
}

uint64_t BlockCommitter::RebuildLedgers(uint64_t end, bool alone) {
  ++full_rebuilds_;
  node_.tokens_.Reset();
  node_.staking_.Reset();
  node_.validators_.Reset();
  return FeedRange(0, end, 0, alone);
}

uint64_t BlockCommitter::FeedRange(uint64_t from, uint64_t end, uint64_t supply, bool alone) {
  bool feeding = true;
  const uint64_t tip = node_.chain_.TipHeight();
  auto step = [&](const Block& b) {
    supply = SupplyAfter(supply, CoinbaseTotal(b));
    if (b.height == 0 || !feeding) return;
    try {
      FeedLedgers(b, supply);
      ++refed_blocks_;
      MaybeCheckpoint(b, supply, tip);
    } catch (const std::exception& e) {
      std::cerr << "  [ERR] Ledger rebuild stopped at height " << b.height << ": " << e.what() << "\n";
      feeding = false;
    } catch (...) {
      std::cerr << "  [ERR] Ledger rebuild stopped at height " << b.height << ": unknown exception\n";
      feeding = false;
    }
  };
  if (from >= end) return supply;
  if (alone) {
    // No other thread exists, so no writer can queue behind the chain's
    // lock and no reader can wait on a ledger's: the blocks are fed in
    // place instead of copied out one by one.
    node_.chain_.VisitBlocks(from, end - 1, [&](const Block& b, const OutputLookup&) {
      step(b);
      return true;
    });
    return supply;
  }
  // The tip is read afresh at every step: blocks may be added meanwhile.
  for (uint64_t i = from; i < end && i <= node_.chain_.TipHeight(); ++i) {
    Block b;
    try {
      b = node_.chain_.GetBlock(i);
    } catch (const std::exception& e) {
      std::cerr << "  [ERR] Ledger rebuild stopped at height " << i << ": " << e.what() << "\n";
      break;
    }
    step(b);
  }
  return supply;
}

bool BlockCommitter::StoreRecords(const Block& block, const SpentList& spent, const std::vector<UTXO>& created,
                                  uint64_t supply) {
  if (node_.persist_failed_) return false;
  return records_.Store(block, spent, created, supply, net::DownloadScope::Active());
}

void BlockCommitter::PersistenceFailed(uint64_t height, const char* step) {
  node_.persist_failed_ = true;
  node_.mining_ = false;
  // One write: a group may fail on the writer's timer thread.
  std::cerr << "  [ERR] Block persistence failed at height " + std::to_string(height) + " (" + step +
                   " write failed); mining stopped\n";
}

void BlockCommitter::FeedLedgers(const Block& block, uint64_t supply) {
  node_.tokens_.ProcessBlock(block);
  {
    std::lock_guard lock(node_.staking_.mutex_);
    node_.staking_.current_supply_ = supply;
  }
  node_.staking_.ProcessBlock(block);
  uint64_t staked;
  {
    std::lock_guard lock(node_.staking_.mutex_);
    staked = node_.staking_.total_staked_;
  }
  node_.validators_.network_stake_ = staked;
  node_.validators_.ProcessBlock(block, [this](const std::string& address) { return node_.StakeOf(address); });
}

void BlockCommitter::MaybeCheckpoint(const Block& block, uint64_t supply, uint64_t tip) {
  if (!checkpoints_.Due(block.height) || block.height + node_.chain_.Rules().undo_window < tip) return;
  checkpoints_.Take(LedgerCheckpoint{block.height, block.header.GetHash(), supply, node_.tokens_.Snapshot(),
                                     node_.staking_.Snapshot(), node_.validators_.Snapshot()});
}

void BlockCommitter::SweepPool() { node_.mempool_.RemoveStale(node_.chain_); }

void BlockCommitter::CreditVault(const Block& block, uint64_t issued_before) {
  const uint64_t amount = VaultAmount(block, issued_before);
  if (amount > 0) node_.vault_.Deposit(amount, "fees block " + std::to_string(block.height));
}

void BlockCommitter::PublishLedgerTip(const Block& block, uint64_t supply) {
  node_.ledger_height_ = block.height;
  node_.ledger_hash_ = block.header.GetHash();
  node_.ledger_supply_ = supply;
}

void BlockCommitter::CountPayouts(const Block& block) {
  if (node_.persist_failed_ || block.transactions.empty()) return;
  try {
    const Bytes& vault = VaultScript();
    std::vector<Bytes> scripts;
    for (const auto& out : block.transactions[0].outputs) {
      if (out.script_pubkey != vault && out.script_pubkey.size() == 25) scripts.push_back(out.script_pubkey);
    }
    records_.StorePayouts(block, scripts);
  } catch (...) {
    // The counters are statistics; a failure here must not reach the chain.
  }
}

}  // namespace murn
