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

uint64_t CoinbaseLimit(uint64_t issued_supply) {
  const uint64_t room = issued_supply >= MAX_SUPPLY_UNITS ? 0 : MAX_SUPPLY_UNITS - issued_supply;
  return std::min(room, MAX_COINBASE_UNITS);
}

bool Blockchain::ValidateCoinbaseOutputs(const Block& block) {
  if (block.transactions.empty()) return false;
  const Transaction& cb = block.transactions[0];
  if (!cb.IsCoinbase() || cb.outputs.empty()) return false;
  const uint64_t a = cb.TotalOutput();
  if (a == 0) return false;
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

// Each script a block's coinbase pays that the miner statistics count, once:
// 25 bytes long and not the vault's.
std::vector<std::string> CountedScripts(const Block& block) {
  std::vector<std::string> keys;
  if (block.transactions.empty()) return keys;
  const Bytes& vault = VaultScript();
  for (const auto& out : block.transactions[0].outputs) {
    if (out.script_pubkey == vault || out.script_pubkey.size() != 25) continue;
    std::string key = BytesToHex(out.script_pubkey);
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(std::move(key));
  }
  return keys;
}

}  // namespace

void Blockchain::CountMiner(const Block& block) {
  for (const std::string& key : CountedScripts(block)) {
    ++miner_blocks_[key];
    miner_heights_[key].push_back(block.height);
  }
}

void Blockchain::UncountMiner(const Block& block) {
  for (const std::string& key : CountedScripts(block)) {
    if (auto it = miner_blocks_.find(key); it != miner_blocks_.end() && --it->second == 0) miner_blocks_.erase(it);
    if (auto it = miner_heights_.find(key); it != miner_heights_.end()) {
      // The block is the highest active one, so its height is the last.
      if (!it->second.empty() && it->second.back() == block.height) it->second.pop_back();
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
