// Branch switching: ancestor walks, the reorganisation itself, the rebuild
// of the unspent outputs from genesis and the cap on side-branch blocks.
#include <algorithm>
#include <ostream>
#include <unordered_set>

#include "chain/blockchain.h"
#include "core/constants.h"
#include "core/hex.h"

namespace murn {
namespace {

void WriteLine(std::ostream* os, const std::string& line) {
  os->write(line.data(), static_cast<std::streamsize>(line.size()));
  os->flush();
}

// Bytes a stored block takes in its byte form, counted without building it.
uint64_t StoredBytes(const Block& b) {
  uint64_t n = 80 + 5;
  for (const auto& tx : b.transactions) {
    n += 4 + 1 + 1 + 4;
    for (const auto& in : tx.inputs) n += 32 + 4 + 1 + in.script_sig.size() + 4;
    for (const auto& out : tx.outputs) n += 8 + 5 + out.script_pubkey.size();
  }
  return n;
}

}  // namespace

void Blockchain::ApplyBlockOutputs(const Block& block, BlockUndo* undo) {
  if (undo) {
    undo->issued_before = issued_supply_.load();
    undo->fee_before = fee_total_.load();
  }
  uint32_t op = 0;
  auto record = [&](const std::string& key) {
    if (!undo) return;
    if (auto it = utxos_.find(key); it != utxos_.end()) undo->steps.push_back(BlockUndo::Step{op, it->second});
  };
  for (const auto& tx : block.transactions) {
    const Bytes32 id = tx.GetTxID();
    // Outputs first, so a later input of the same transaction list can
    // spend them.
    for (uint32_t i = 0; i < tx.outputs.size(); ++i, ++op) {
      if (undo) record(UTXOKey(id, i));
      AddUtxo(UTXO{id, i, tx.outputs[i].value, tx.outputs[i].script_pubkey, block.height});
    }
    if (tx.IsCoinbase()) continue;
    for (const auto& in : tx.inputs) {
      const std::string key = UTXOKey(in.prev_txid, in.prev_index);
      record(key);
      EraseUtxo(key);
      ++op;
    }
  }
  if (!block.transactions.empty()) {
    const uint64_t total = block.transactions[0].TotalOutput();
    const uint64_t issued = issued_supply_.load();
    const uint64_t minted = MintedAmount(total, issued);
    issued_supply_.store(issued + minted);
    // What is not minted is fees, near the cap as well.
    fee_total_.store(fee_total_.load() + (total - minted));
  }
}

void Blockchain::UndoBlockOutputs(const Block& block, const BlockUndo& undo) {
  uint32_t op = 0;
  for (const auto& tx : block.transactions) op += static_cast<uint32_t>(tx.outputs.size() + (tx.IsCoinbase() ? 0 : tx.inputs.size()));
  size_t step = undo.steps.size();
  // Puts back what operation `op` removed, if it removed anything.
  auto restore = [&] {
    if (step > 0 && undo.steps[step - 1].op == op) AddUtxo(undo.steps[--step].prior);
  };
  for (auto tx = block.transactions.rbegin(); tx != block.transactions.rend(); ++tx) {
    if (!tx->IsCoinbase()) {
      for (size_t i = tx->inputs.size(); i-- > 0;) {
        --op;
        restore();
      }
    }
    const Bytes32 id = tx->GetTxID();
    for (uint32_t i = static_cast<uint32_t>(tx->outputs.size()); i-- > 0;) {
      --op;
      EraseUtxo(UTXOKey(id, i));
      restore();
    }
  }
  issued_supply_.store(undo.issued_before);
  fee_total_.store(undo.fee_before);
}

std::vector<std::string> Blockchain::GetAncestorChain(const std::string& hex) const {
  std::vector<std::string> out;
  std::string cur = hex;
  for (;;) {
    out.push_back(cur);
    auto it = index_.find(cur);
    if (it == index_.end() || it->second.prev_hash == Bytes32{}) break;
    cur = HashToHex(it->second.prev_hash);
  }
  return out;
}

bool Blockchain::RebuildUTXOSet(const std::string& tip_hex) {
  ClearUtxos();
  issued_supply_.store(0);
  fee_total_.store(0);
  const std::vector<std::string> ancestors = GetAncestorChain(tip_hex);
  for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it) {
    const Block* block = nullptr;
    if (auto s = block_store_.find(*it); s != block_store_.end()) {
      block = &s->second;
    } else if (auto h = height_by_hash_.find(*it); h != height_by_hash_.end() && h->second < active_chain_.size()) {
      block = &active_chain_[h->second];
    }
    if (!block) {
      WriteLine(rules_.err, "  [ERROR] RebuildUTXOSet: missing block " + it->substr(0, 16) + "\n");
      return false;
    }
    ApplyBlockOutputs(*block);
  }
  return true;
}

bool Blockchain::Reorganize(const std::string& new_tip_hex, std::vector<Block>& connected) {
  connected.clear();
  if (active_chain_.empty()) return false;

  // 1-2: the fork is the new tip's newest ancestor on the active chain;
  // the path is the branch above it, walked down from the new tip.
  std::vector<std::string> path;
  std::string cur = new_tip_hex;
  while (!height_by_hash_.count(cur)) {
    auto it = index_.find(cur);
    if (it == index_.end() || it->second.prev_hash == Bytes32{}) return false;
    path.push_back(cur);
    cur = HashToHex(it->second.prev_hash);
  }
  std::reverse(path.begin(), path.end());
  const auto fork_entry = index_.find(cur);
  if (fork_entry == index_.end()) return false;
  const uint64_t f = fork_entry->second.height;
  if (f >= active_chain_.size()) return false;

  const uint64_t depth = active_chain_.size() - 1 - f;
  if (depth <= undo_.size()) return SwitchByUndo(f, path, connected);
  return SwitchByRebuild(cur, f, path, connected);
}

void Blockchain::DisconnectTip(Block& block, BlockUndo& undo) {
  block = std::move(active_chain_.back());
  active_chain_.pop_back();
  undo = std::move(undo_.back());
  undo_.pop_back();
  undo_bytes_ -= undo.ByteEstimate();
  const std::string hex = HashToHex(block.header.GetHash());
  UndoBlockOutputs(block, undo);
  UncountMiner(block);
  tx_index_.RemoveBlock(block);
  height_by_hash_.erase(hex);
  if (auto it = index_.find(hex); it != index_.end()) it->second.in_active_chain = false;
  tip_height_.store(active_chain_.size() - 1);
  // It stays stored as a side block, so a later switch can come back.
  side_floor_ = std::min(side_floor_, block.height);
}

bool Blockchain::ConnectBranchBlock(const std::string& hex, std::vector<Block>& connected) {
  const auto entry = index_.find(hex);
  auto stored = block_store_.find(hex);
  if (entry == index_.end() || stored == block_store_.end()) return false;
  Block& block = stored->second;
  block.height = entry->second.height;
  if (!VerifyBlockPoW(block)) return false;
  // The supply of this branch, which acceptance could not judge.
  if (block.transactions.empty()) return false;
  if (!CoinbaseWithinSupplyLocked(block, block.transactions[0].TotalOutput(), true)) return false;
  if (block.height != 0 && !ValidateCoinbaseOutputs(block, issued_supply_.load() >= MAX_SUPPLY_UNITS)) return false;
  InputChecks checks;
  for (size_t i = 1; i < block.transactions.size(); ++i) {
    const Transaction& tx = block.transactions[i];
    if (!IsTokenOpTransaction(tx) && !CollectInputChecks(tx, i, checks)) return false;
  }
  if (FirstFailingCheck(checks) != checks.checks.size()) return false;
  BlockUndo undo;
  ApplyBlockOutputs(block, &undo);
  PushUndo(std::move(undo));

  height_by_hash_[hex] = active_chain_.size();
  tx_index_.AddBlock(block);
  active_chain_.push_back(block);
  tip_height_.store(active_chain_.size() - 1);
  entry->second.in_active_chain = true;
  CountMiner(block);
  connected.push_back(block);
  return true;
}

bool Blockchain::SwitchByUndo(uint64_t f, const std::vector<std::string>& path, std::vector<Block>& connected) {
  // The old branch, newest first, with its records: a failure connects it
  // again as it was.
  std::vector<Block> old_blocks;
  std::vector<BlockUndo> old_undo;
  while (active_chain_.size() > f + 1) {
    old_blocks.emplace_back();
    old_undo.emplace_back();
    DisconnectTip(old_blocks.back(), old_undo.back());
  }
  for (const std::string& hex : path) {
    if (ConnectBranchBlock(hex, connected)) continue;
    Block b;
    BlockUndo u;
    while (active_chain_.size() > f + 1) DisconnectTip(b, u);
    for (size_t i = old_blocks.size(); i-- > 0;) {
      Block& ob = old_blocks[i];
      const std::string hex_old = HashToHex(ob.header.GetHash());
      ApplyBlockOutputs(ob);
      PushUndo(std::move(old_undo[i]));
      height_by_hash_[hex_old] = active_chain_.size();
      tx_index_.AddBlock(ob);
      CountMiner(ob);
      index_.at(hex_old).in_active_chain = true;
      active_chain_.push_back(std::move(ob));
      tip_height_.store(active_chain_.size() - 1);
    }
    connected.clear();
    TrimSideStore();
    return false;
  }
  FinishSwitch(path.empty() ? HashToHex(active_chain_.back().header.GetHash()) : path.back());
  return true;
}

bool Blockchain::SwitchByRebuild(const std::string& fork_hex, uint64_t f, const std::vector<std::string>& path,
                                 std::vector<Block>& connected) {
  const std::string old_tip_hex = HashToHex(active_chain_.back().header.GetHash());
  // 3: what a failure puts back. The flags of the blocks that leave or join
  // the active chain are the only index fields a switch changes.
  // Step 5 rebuilds the maps, so the originals are moved out; of the chain
  // only the part above the fork is kept aside. No undo record is for a
  // block at or below the fork, since the fork lies below the records.
  std::vector<Block> saved_tail(std::make_move_iterator(active_chain_.begin() + static_cast<std::ptrdiff_t>(f + 1)),
                                std::make_move_iterator(active_chain_.end()));
  auto saved_heights = std::move(height_by_hash_);
  const uint64_t saved_tip = tip_height_.load();
  auto saved_miner_blocks = std::move(miner_blocks_);
  auto saved_miner_heights = std::move(miner_heights_);
  auto saved_undo = std::move(undo_);
  const uint64_t saved_undo_bytes = undo_bytes_;
  undo_.clear();
  undo_bytes_ = 0;
  std::vector<std::pair<std::string, bool>> saved_flags;

  auto set_flag = [&](const std::string& hex, bool on) {
    auto it = index_.find(hex);
    if (it == index_.end() || it->second.in_active_chain == on) return;
    saved_flags.emplace_back(hex, it->second.in_active_chain);
    it->second.in_active_chain = on;
  };

  auto fail = [&]() {
    for (size_t i = f + 1; i < active_chain_.size(); ++i) tx_index_.RemoveBlock(active_chain_[i]);
    active_chain_.resize(f + 1);
    for (auto& b : saved_tail) {
      tx_index_.AddBlock(b);
      active_chain_.push_back(std::move(b));
    }
    height_by_hash_ = std::move(saved_heights);
    tip_height_.store(saved_tip);
    miner_blocks_ = std::move(saved_miner_blocks);
    miner_heights_ = std::move(saved_miner_heights);
    undo_ = std::move(saved_undo);
    undo_bytes_ = saved_undo_bytes;
    for (auto it = saved_flags.rbegin(); it != saved_flags.rend(); ++it) index_.at(it->first).in_active_chain = it->second;
    RebuildUTXOSet(old_tip_hex);
    connected.clear();
    TrimSideStore();
    return false;
  };

  // 4-5: keep the common part. The blocks above it stay stored as side
  // blocks, whichever way the switch ends.
  side_floor_ = std::min(side_floor_, f + 1);
  for (const auto& b : saved_tail) {
    set_flag(HashToHex(b.header.GetHash()), false);
    tx_index_.RemoveBlock(b);
  }
  active_chain_.resize(f + 1);
  tip_height_.store(f);
  height_by_hash_.clear();
  miner_blocks_.clear();
  miner_heights_.clear();
  for (size_t i = 0; i < active_chain_.size(); ++i) {
    height_by_hash_[HashToHex(active_chain_[i].header.GetHash())] = i;
    CountMiner(active_chain_[i]);
  }

  // 6
  if (!RebuildUTXOSet(fork_hex)) return fail();

  // 7: oldest first; the connected blocks get undo records again.
  for (const std::string& hex : path) {
    if (!ConnectBranchBlock(hex, connected)) return fail();
    saved_flags.emplace_back(hex, false);
  }
  WriteLine(rules_.out, "  [REORG] fork " + std::to_string(saved_tail.size()) + " blocks deep, beyond the " +
                            std::to_string(saved_undo.size()) + " blocks of undo records: rebuilt the unspent set\n");
  FinishSwitch(path.empty() ? fork_hex : path.back());
  return true;
}

void Blockchain::FinishSwitch(const std::string& new_tip_hex) {
  // 8
  WriteLine(rules_.out, "\n  *** [REORG] height=" + std::to_string(tip_height_.load()) +
                            "  new tip=" + new_tip_hex.substr(0, 16) + "...\n\n");
  TrimUndo();
  // The store window follows the new tip, as after a commit.
  if (active_chain_.size() > SIDE_STORE_WINDOW) {
    const uint64_t keep_from = active_chain_.size() - SIDE_STORE_WINDOW;
    std::erase_if(block_store_, [&](const auto& kv) { return kv.second.height < keep_from; });
  }
  TrimSideStore();
}

void Blockchain::TrimSideStore() {
  // Side blocks and their total; the first sighting fixes a block's place
  // among equals.
  struct Side {
    const std::string* hex;
    const ChainWork* work;
    uint64_t arrival;
    uint64_t bytes;
  };
  std::vector<Side> side;
  std::unordered_map<std::string, uint64_t> children;  // stored blocks naming each parent
  uint64_t total = 0;
  for (const auto& [hex, block] : block_store_) {
    ++children[HashToHex(block.header.prev_hash)];
    if (height_by_hash_.count(hex)) continue;
    auto entry = index_.find(hex);
    if (entry == index_.end()) continue;
    auto [a, fresh] = side_arrival_.try_emplace(hex, next_arrival_);
    if (fresh) ++next_arrival_;
    const uint64_t bytes = StoredBytes(block);
    side.push_back(Side{&hex, &entry->second.chain_work, a->second, bytes});
    total += bytes;
  }
  // Forget sightings of blocks that left the side store.
  if (side_arrival_.size() > side.size()) {
    std::erase_if(side_arrival_, [&](const auto& kv) {
      return !block_store_.count(kv.first) || height_by_hash_.count(kv.first);
    });
  }
  if (total <= side_store_cap_bytes_) return;

  // Evicting a leaf can make its parent a leaf, so candidates are taken
  // from a queue ordered by work, then arrival, and re-examined as leaves.
  std::sort(side.begin(), side.end(), [](const Side& x, const Side& y) {
    if (*x.work != *y.work) return *x.work < *y.work;
    return x.arrival < y.arrival;
  });
  std::vector<bool> gone(side.size(), false);
  while (total > side_store_cap_bytes_) {
    size_t pick = side.size();
    for (size_t i = 0; i < side.size(); ++i) {
      if (!gone[i] && !children.count(*side[i].hex)) {
        pick = i;
        break;
      }
    }
    if (pick == side.size()) break;
    gone[pick] = true;
    total -= side[pick].bytes;
    const std::string hex = *side[pick].hex;
    const std::string parent = HashToHex(block_store_.at(hex).header.prev_hash);
    block_store_.erase(hex);
    index_.erase(hex);
    side_arrival_.erase(hex);
    if (auto c = children.find(parent); c != children.end() && --c->second == 0) children.erase(c);
  }
}

}  // namespace murn
