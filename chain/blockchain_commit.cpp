// Registration, connection of a block to the tip, the coinbase rules and
// the writers of the unspent-output set.
#include <algorithm>
#include <shared_mutex>

#include "chain/blockchain.h"
#include "chain/difficulty.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"

namespace murn {
namespace {

// The vault's locking script, decoded once.
const Bytes& VaultScript() {
  static const Bytes script = AddressToScript(VAULT_ADDRESS);
  return script;
}

}  // namespace

Blockchain::Blockchain(ChainRules rules) : rules_(std::move(rules)), sig_pool_(rules_.sig_check_workers) {}

const CheckpointTable& Blockchain::GetCheckpoints() {
  // The expected hashes are constants of the deployed main chain; none are
  // shipped, so no height is pinned.
  static const CheckpointTable checkpoints;
  return checkpoints;
}

uint64_t Blockchain::MintedAmount(uint64_t coinbase_total, uint64_t issued_before) {
  uint64_t minted = std::min(coinbase_total, BLOCK_REWARD_UNITS);
  const uint64_t room = issued_before >= MAX_SUPPLY_UNITS ? 0 : MAX_SUPPLY_UNITS - issued_before;
  return std::min(minted, room);
}

uint64_t CoinbaseLimit(uint64_t issued_supply, uint64_t fees) {
  const uint64_t room = issued_supply >= MAX_SUPPLY_UNITS ? 0 : MAX_SUPPLY_UNITS - issued_supply;
  const uint64_t mintable = std::min(room, BLOCK_REWARD_UNITS);
  const uint64_t paid_out = mintable + std::min(fees, MAX_COINBASE_UNITS);
  return std::min(std::max(room, paid_out), MAX_COINBASE_UNITS);
}

uint64_t Blockchain::BlockFeesLocked(const std::vector<Transaction>& txs) const {
  uint64_t fees = 0;
  for (size_t i = 1; i < txs.size(); ++i) {
    const Transaction& tx = txs[i];
    if (tx.IsCoinbase()) continue;  // ledger carriers pay nothing
    uint64_t in = 0;  // at most 255 inputs of at most the supply each: no wrap
    bool all_found = true;
    for (const auto& input : tx.inputs) {
      auto it = utxos_.find(UTXOKey(input.prev_txid, input.prev_index));
      if (it == utxos_.end()) {
        all_found = false;
        break;
      }
      in += it->second.value;
    }
    const uint64_t out = tx.TotalOutput();
    if (all_found && in > out) fees = std::min(fees + (in - out), MAX_SUPPLY_UNITS);
  }
  return fees;
}

uint64_t Blockchain::BlockFees(const Block& block) const {
  std::shared_lock lock(mutex_);
  return BlockFeesLocked(block.transactions);
}

bool Blockchain::CoinbaseWithinSupplyLocked(const Block& block, uint64_t total, bool fees_readable) const {
  if (total > MAX_SUPPLY_UNITS) return false;
  const uint64_t issued = issued_supply_.load();
  if (MAX_SUPPLY_UNITS - total >= issued) return true;
  // Past the room only fees can pay; a side block's spends are judged on its
  // own branch when it connects.
  if (!fees_readable) return true;
  return total <= CoinbaseLimit(issued, BlockFeesLocked(block.transactions));
}

bool Blockchain::ValidateCoinbaseOutputs(const Block& block, bool at_cap) {
  if (block.transactions.empty()) return false;
  const Transaction& cb = block.transactions[0];
  if (!cb.IsCoinbase() || cb.outputs.empty()) return false;
  const uint64_t a = cb.TotalOutput();
  if (a == 0 && !at_cap) return false;
  const Bytes& vault = VaultScript();
  if (block.height != 0 && block.height % 100 == 0) {
    for (const auto& out : cb.outputs) {
      if (out.script_pubkey != vault) return false;
    }
    return true;
  }
  const uint64_t d = a / 10;
  uint64_t to_vault = 0, largest_other = 0;
  for (const auto& out : cb.outputs) {
    if (out.script_pubkey == vault) {
      to_vault += out.value;  // a ≤ cap + 1, so no overflow
    } else {
      largest_other = std::max(largest_other, out.value);
    }
  }
  return to_vault >= d && largest_other <= a - d + 1;
}

void Blockchain::AddUtxo(const UTXO& utxo) {
  auto [it, fresh] = utxos_.try_emplace(UTXOKey(utxo.txid, utxo.vout), utxo);
  if (!fresh) {
    // A repeated id overwrites the older output.
    script_index_.Erase(it->second.script_pubkey, Outpoint{it->second.txid, it->second.vout}, it->second.value);
    it->second = utxo;
  }
  script_index_.Add(utxo.script_pubkey, Outpoint{utxo.txid, utxo.vout}, utxo.value);
}

void Blockchain::EraseUtxo(const std::string& key) {
  auto it = utxos_.find(key);
  if (it == utxos_.end()) return;
  script_index_.Erase(it->second.script_pubkey, Outpoint{it->second.txid, it->second.vout}, it->second.value);
  utxos_.erase(it);
}

void Blockchain::ClearUtxos() {
  utxos_.clear();
  script_index_.Clear();
}

void Blockchain::RegisterBlock(const Block& block) {
  const Bytes32 hash = block.header.GetHash();
  RegisterBlock(block, hash, HashToHex(hash));
}

void Blockchain::RegisterBlock(const Block& block, const Bytes32& hash, const std::string& hex) {
  if (block_store_.count(hex)) return;
  block_store_.emplace(hex, block);
  side_floor_ = std::min(side_floor_, block.height);
  ChainWork parent_work;
  if (auto p = index_.find(HashToHex(block.header.prev_hash)); p != index_.end()) parent_work = p->second.chain_work;
  ChainIndexEntry e;
  e.hash = hash;
  e.prev_hash = block.header.prev_hash;
  e.height = block.height;
  e.chain_work = parent_work.SaturatingAdd(BlockWork(block.header.bits));
  e.in_active_chain = false;
  e.time = block.header.time;
  e.bits = block.header.bits;
  index_[hex] = e;
}

namespace {

// A coinbase output the miner statistics count (25 bytes long, not the
// vault's), and whether it is the first in its block paying that script.
struct CountedOutput {
  std::string key;
  bool first = false;
};

std::vector<CountedOutput> CountedOutputs(const Block& block) {
  std::vector<CountedOutput> outs;
  if (block.transactions.empty()) return outs;
  const Bytes& vault = VaultScript();
  for (const auto& out : block.transactions[0].outputs) {
    if (out.script_pubkey == vault || out.script_pubkey.size() != 25) continue;
    std::string key = BytesToHex(out.script_pubkey);
    const bool first = std::none_of(outs.begin(), outs.end(), [&](const CountedOutput& o) { return o.key == key; });
    outs.push_back({std::move(key), first});
  }
  return outs;
}

}  // namespace

// miner_blocks_ counts a block once per script; miner_heights_ lists its
// height once per paying output, so that the participants count outputs.
void Blockchain::CountMiner(const Block& block) {
  for (const CountedOutput& o : CountedOutputs(block)) {
    if (o.first) ++miner_blocks_[o.key];
    miner_heights_[o.key].push_back(block.height);
  }
}

void Blockchain::UncountMiner(const Block& block) {
  for (const CountedOutput& o : CountedOutputs(block)) {
    if (!o.first) continue;
    if (auto it = miner_blocks_.find(o.key); it != miner_blocks_.end() && --it->second == 0) miner_blocks_.erase(it);
    if (auto it = miner_heights_.find(o.key); it != miner_heights_.end()) {
      // The block is the highest active one, so its heights are the last.
      while (!it->second.empty() && it->second.back() == block.height) it->second.pop_back();
      if (it->second.empty()) miner_heights_.erase(it);
    }
  }
}

void Blockchain::PushUndo(BlockUndo&& undo) {
  undo_bytes_ += undo.ByteEstimate();
  undo_.push_back(std::move(undo));
}

void Blockchain::TrimUndo() {
  while (undo_.size() > rules_.undo_window) {
    undo_bytes_ -= undo_.front().ByteEstimate();
    undo_.pop_front();
  }
}

Blockchain::UndoWindowUse Blockchain::UndoWindow() const {
  std::shared_lock lock(mutex_);
  return UndoWindowUse{undo_.size(), undo_bytes_};
}

void Blockchain::CommitBlock(const Block& block) {
  const Bytes32 hash = block.header.GetHash();
  CommitBlock(Block(block), hash, HashToHex(hash));
}

void Blockchain::CommitBlock(Block&& block, const Bytes32& hash, const std::string& hex) {
  RegisterBlock(block, hash, hex);
  BlockUndo undo;
  ApplyBlockOutputs(block, &undo);
  PushUndo(std::move(undo));
  TrimUndo();
  CountMiner(block);

  height_by_hash_[hex] = active_chain_.size();
  tx_index_.AddBlock(block);
  active_chain_.push_back(std::move(block));
  tip_height_.store(active_chain_.size() - 1);
  if (auto it = index_.find(hex); it != index_.end()) it->second.in_active_chain = true;

  // Anything pruned here is also too deep for acceptance to take again.
  PruneStore();
}

void Blockchain::PruneStore() {
  if (active_chain_.size() <= SIDE_STORE_WINDOW) return;
  const uint64_t keep_from = active_chain_.size() - SIDE_STORE_WINDOW;
  // Every earlier prune left nothing below its own window, which was at
  // most one height lower; so when no side block is below this window, the
  // active block that just left it is the only one to go.
  if (side_floor_ >= keep_from) {
    block_store_.erase(HashToHex(active_chain_[keep_from - 1].header.GetHash()));
    return;
  }
  uint64_t floor = UINT64_MAX;
  std::erase_if(block_store_, [&](const auto& kv) {
    if (kv.second.height < keep_from) return true;
    if (!height_by_hash_.count(kv.first)) floor = std::min(floor, kv.second.height);
    return false;
  });
  side_floor_ = floor;
}

}  // namespace murn
