// The chain's commit callback: ledger rebuild after a branch switch,
// persistence of the block, the ledger feed, the vault's fee credit and the
// coinbase payout counters.
#include <iostream>

#include "core/address.h"
#include "core/hex.h"
#include "node/murn_node.h"
#include "storage/keys.h"

namespace murn {
namespace {

const Bytes& VaultScript() {
  static const Bytes script = AddressToScript(VAULT_ADDRESS);
  return script;
}

// What the coinbase pays above the subsidy, when the block carries more
// than its coinbase.
uint64_t VaultAmount(const Block& block) {
  if (block.transactions.size() <= 1 || block.transactions[0].outputs.empty()) return 0;
  const uint64_t total = block.transactions[0].TotalOutput();
  return total > BLOCK_REWARD_UNITS ? total - BLOCK_REWARD_UNITS : 0;
}

}  // namespace

void MurnNode::WireDB() {
  SetCommitHook([this](const Block& block, const SpentList& spent, const std::vector<UTXO>& created) {
    OnCommit(block, spent, created);
  });
}

void MurnNode::OnCommit(const Block& block, const SpentList& spent, const std::vector<UTXO>& created) {
  const uint64_t h = block.height;
  try {
    const uint64_t coinbase_total = block.transactions.empty() ? 0 : block.transactions[0].TotalOutput();
    uint64_t supply_before = ledger_supply_;
    // A block that does not extend what the ledgers hold means the chain
    // switched branches: rebuild them from the common part first.
    if (h <= ledger_height_ || block.header.prev_hash != ledger_hash_) supply_before = RebuildLedgers(h);
    const uint64_t supply = SupplyAfter(supply_before, coinbase_total);
    ledger_height_ = h;
    ledger_hash_ = block.header.GetHash();
    ledger_supply_ = supply;

    const uint64_t vault_amount = VaultAmount(block);
    Persist(block, spent, created, supply);
    FeedLedgers(block, supply);
    mempool_.RemoveStale(chain_);
    if (vault_amount > 0) vault_.Deposit(vault_amount, "fees block " + std::to_string(h));
  } catch (const std::exception& e) {
    std::cerr << "  [ERROR] on_commit_ exception at height " << h << ": " << e.what() << "\n";
    return;
  } catch (...) {
    std::cerr << "  [ERROR] on_commit_ unknown exception at height " << h << "\n";
    return;
  }
  CountPayouts(block);
}

void MurnNode::Persist(const Block& block, const SpentList& spent, const std::vector<UTXO>& created,
                       uint64_t supply) {
  if (persist_failed_) return;
  const uint64_t h = block.height;
  auto fail = [&](const char* step) {
    persist_failed_ = true;
    mining_ = false;
    std::cerr << "  [ERR] Block persistence failed at height " << h << " (" << step
              << " write failed); mining stopped\n";
  };
  // Each write is synced and waits for the one before, so a crash leaves
  // the stored tip on a block whose records are all on disk.
  const Bytes32 hash = block.header.GetHash();
  if (!db_.StoreBlock(block)) return fail("blocks");
  if (!db_.StoreUtxoChanges(created, spent)) return fail("utxo");
  if (!db_.WriteBlockIndex(HashToHex(hash), h, block.header.bits)) return fail("block index");
  if (!db_.WriteChainTip(hash, h, supply)) return fail("chain tip");
}

void MurnNode::CountPayouts(const Block& block) {
  try {
    if (block.transactions.empty()) return;
    const Bytes& vault = VaultScript();
    db::WriteBatch batch;
    for (const auto& out : block.transactions[0].outputs) {
      if (out.script_pubkey == vault || out.script_pubkey.size() != 25) continue;
      const std::string key = db::MinerCountKey(out.script_pubkey);
      // Every output reads the stored count, so a script paid twice in one
      // coinbase still counts once.
      uint64_t count = 0;
      if (auto stored = db_.index_->Get(key)) count = db::ParseU64Strict(*stored).value_or(0);
      batch.Put(key, db::FormatU64(count + 1));
    }
    if (!batch.puts.empty()) db_.index_->Write(batch);
  } catch (...) {
    // The counters are statistics; a failure here must not reach the chain.
  }
}

}  // namespace murn
