// The whole chain state as sorted text lines, for comparing two chains or
// one chain before and after an operation.
#include <algorithm>
#include <map>
#include <shared_mutex>

#include "chain/blockchain.h"
#include "core/hex.h"

namespace murn {
namespace {

// Gathers a map's keys and sorts them, so the lines built from them come out in one fixed order
// whatever order the map itself iterates in; equal contents then give equal text.
template <typename Map>
std::vector<typename Map::key_type> SortedKeys(const Map& m) {
  std::vector<typename Map::key_type> keys;
  keys.reserve(m.size());
  for (const auto& kv : m) keys.push_back(kv.first);
  std::sort(keys.begin(), keys.end());
  return keys;
}

}  // namespace

// Everything is read under one shared lock, so the text is a single consistent snapshot. Each
// section's lines begin with their own short tag, so lines from different sections cannot be
// mistaken for one another. The flags in `parts` add the optional sections: serialized blocks,
// index flags, index entries and stored block heights.
std::string Blockchain::StateText(StateParts parts) const {
  std::shared_lock lock(mutex_);
  std::string s;
  auto add = [&](const std::string& t) {
    s += t;
    s += '\n';
  };
  // Header line: tip height, issued supply and fee total, separated by spaces.
  add(std::to_string(tip_height_.load()) + " " + std::to_string(issued_supply_.load()) + " " +
      std::to_string(fee_total_.load()));
  // The active chain is already in height order, so it needs no sorting.
  for (const auto& b : active_chain_) {
    std::string line = HashToHex(b.header.GetHash()) + " " + std::to_string(b.height);
    if (parts.block_bytes) line += " " + BytesToHex(b.Serialize());
    add(line);
  }
  for (const auto& k : SortedKeys(height_by_hash_)) add("h " + k + " " + std::to_string(height_by_hash_.at(k)));
  for (const auto& k : SortedKeys(utxos_)) {
    const UTXO& u = utxos_.at(k);
    add("u " + k + " " + std::to_string(u.value) + " " + BytesToHex(u.script_pubkey) + " " + std::to_string(u.height));
  }
  for (const auto& k : SortedKeys(miner_blocks_)) add("m " + k + " " + std::to_string(miner_blocks_.at(k)));
  for (const auto& k : SortedKeys(miner_heights_)) {
    std::string line = "mh " + k;
    // Heights are written in the order the container holds them, not sorted.
    for (uint64_t x : miner_heights_.at(k)) line += " " + std::to_string(x);
    add(line);
  }
  // The script index is walked in its own order, so results go into an ordered map keyed by the
  // script's hex. Each value is the total followed by that script's outpoints, sorted, each
  // written as key=value.
  std::map<std::string, std::string> scripts;
  script_index_.ForEachScript([&](const std::string& script, uint64_t total) {
    std::vector<std::string> ops;
    for (const auto& [op, value] : *script_index_.Outpoints(Bytes(script.begin(), script.end()))) {
      ops.push_back(UTXOKey(op.txid, op.vout) + "=" + std::to_string(value));
    }
    std::sort(ops.begin(), ops.end());
    std::string v = std::to_string(total);
    for (const auto& o : ops) v += " " + o;
    scripts[BytesToHex(Bytes(script.begin(), script.end()))] = v;
  });
  for (const auto& [k, v] : scripts) add("s " + k + " " + v);
  add("S " + std::to_string(script_index_.GrandTotal()));
  std::map<std::string, std::string> txs;
  // Collected by hex id in an ordered map; each location is written as height:position, in the
  // order it is stored.
  tx_index_.ForEach([&](const Bytes32& id, const std::vector<TxLocation>& locs) {
    std::string v;
    for (const auto& l : locs) v += " " + std::to_string(l.height) + ":" + std::to_string(l.position);
    txs[HashToHex(id)] = v;
  });
  for (const auto& [k, v] : txs) add("t " + k + v);
  if (parts.index_flags) {
    for (const auto& k : SortedKeys(index_)) add("f " + k + (index_.at(k).in_active_chain ? " 1" : " 0"));
  }
  if (parts.index_entries) {
    for (const auto& k : SortedKeys(index_)) {
      const ChainIndexEntry& e = index_.at(k);
      add("i " + k + " " + HashToHex(e.prev_hash) + " " + std::to_string(e.height) + " " + e.chain_work.ToHex() + " " +
          std::to_string(e.time) + " " + std::to_string(e.bits));
    }
  }
  if (parts.block_store) {
    for (const auto& k : SortedKeys(block_store_)) add("b " + k + " " + std::to_string(block_store_.at(k).height));
  }
  return s;
}

}  // namespace murn
