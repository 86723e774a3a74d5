// Read queries; each takes the chain's lock shared for its own duration.
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"

namespace murn {

// Throws past the tip, where BlockAt returns nullopt instead.
Block Blockchain::GetBlock(uint64_t height) const {
  std::shared_lock lock(mutex_);
  if (height >= active_chain_.size()) throw std::out_of_range("Block height out of range");
  return active_chain_[height];
}

Block Blockchain::Tip() const {
  std::shared_lock lock(mutex_);
  if (active_chain_.empty()) throw std::runtime_error("Chain is empty");
  return active_chain_.back();
}

std::optional<ChainTip> Blockchain::TipHeader() const {
  std::shared_lock lock(mutex_);
  if (active_chain_.empty()) return std::nullopt;
  const Block& tip = active_chain_.back();
  return ChainTip{tip.height, tip.header, tip.GetHash()};
}

std::optional<Bytes32> Blockchain::ActiveHashAt(uint64_t height) const {
  std::shared_lock lock(mutex_);
  if (height >= active_chain_.size()) return std::nullopt;
  return active_chain_[height].header.GetHash();
}

// Only active blocks are found; a side block in block_store_ yields nullopt. The size check also
// turns away a height entry beyond the active chain.
std::optional<Block> Blockchain::GetBlockByHash(const Bytes32& hash) const {
  std::shared_lock lock(mutex_);
  auto it = height_by_hash_.find(HashToHex(hash));
  if (it == height_by_hash_.end() || it->second >= active_chain_.size()) return std::nullopt;
  return active_chain_[it->second];
}

std::vector<Block> Blockchain::GetBlockRange(uint64_t start, uint64_t count) const {
  std::shared_lock lock(mutex_);
  std::vector<Block> out;
  // A start past the tip, or a count of 0, gives an empty result.
  for (uint64_t h = start; h < active_chain_.size() && out.size() < count; ++h) out.push_back(active_chain_[h]);
  return out;
}

std::optional<UTXO> Blockchain::GetUTXO(const Bytes32& txid, uint32_t index) const {
  std::shared_lock lock(mutex_);
  auto it = utxos_.find(UTXOKey(txid, index));
  if (it == utxos_.end()) return std::nullopt;
  return it->second;
}

// Outpoints the script index lists but utxos_ lacks are skipped. Sorting by value, largest first,
// happens after the lock is released; equal values come in no fixed order.
std::vector<UTXO> Blockchain::GetUTXOsForScript(const Bytes& script) const {
  std::vector<UTXO> out;
  {
    std::shared_lock lock(mutex_);
    const auto* outpoints = script_index_.Outpoints(script);
    if (!outpoints) return out;
    out.reserve(outpoints->size());
    for (const auto& [op, value] : *outpoints) {
      auto it = utxos_.find(UTXOKey(op.txid, op.vout));
      if (it != utxos_.end()) out.push_back(it->second);
    }
  }
  std::sort(out.begin(), out.end(), [](const UTXO& a, const UTXO& b) { return a.value > b.value; });
  return out;
}

// total and count describe every output of the script, while utxos holds at most limit of them.
// With 10 outputs and limit 3, count is 10, total covers all 10, and at most the 3 largest by
// index value are looked up.
ScriptOutputs Blockchain::GetUTXOsForScript(const Bytes& script, size_t limit) const {
  ScriptOutputs out;
  std::shared_lock lock(mutex_);
  out.total = script_index_.Balance(script);
  const auto* outpoints = script_index_.Outpoints(script);
  if (!outpoints) return out;
  out.count = outpoints->size();
  // Ranked by the index's own values; only the kept ones are looked up.
  std::vector<std::pair<uint64_t, const Outpoint*>> ranked;
  ranked.reserve(outpoints->size());
  for (const auto& [op, value] : *outpoints) ranked.emplace_back(value, &op);
  const size_t keep = std::min(limit, ranked.size());
  auto larger = [](const auto& a, const auto& b) { return a.first > b.first; };
  std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep), ranked.end(), larger);
  out.utxos.reserve(keep);
  for (size_t i = 0; i < keep; ++i) {
    auto it = utxos_.find(UTXOKey(ranked[i].second->txid, ranked[i].second->vout));
    if (it != utxos_.end()) out.utxos.push_back(it->second);
  }
  return out;
}

uint64_t Blockchain::GetBalance(const Bytes& script) const {
  std::shared_lock lock(mutex_);
  return script_index_.Balance(script);
}

// Only 25-byte scripts enter the ranking, and the top n are partially sorted first. Values are
// turned into whole coins by dividing by MURN_UNITS.
std::vector<std::pair<std::string, double>> Blockchain::GetTopHolders(uint64_t n) const {
  std::vector<Bytes> kept;
  std::vector<uint64_t> totals;
  {
    std::shared_lock lock(mutex_);
    // The keys stay in place while ranking, so only the kept entries are
    // copied.
    std::vector<std::pair<uint64_t, const std::string*>> ranked;
    script_index_.ForEachScript([&](const std::string& script, uint64_t total) {
      if (script.size() == P2PKH_SCRIPT_SIZE) ranked.emplace_back(total, &script);
    });
    auto larger = [](const auto& a, const auto& b) { return a.first > b.first; };
    size_t sorted = static_cast<size_t>(std::min<uint64_t>(n, ranked.size()));
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(sorted), ranked.end(), larger);
    for (size_t i = 0; i < ranked.size() && kept.size() < n; ++i) {
      // A 25-byte script of another form was passed over: rank the rest too.
      if (i == sorted) {
        std::sort(ranked.begin() + static_cast<std::ptrdiff_t>(sorted), ranked.end(), larger);
        sorted = ranked.size();
      }
      Bytes script(ranked[i].second->begin(), ranked[i].second->end());
      // Only the P2PKH form has an address.
      if (!IsP2PKHScript(script)) continue;
      kept.push_back(std::move(script));
      totals.push_back(ranked[i].first);
    }
  }
  std::vector<std::pair<std::string, double>> out;
  out.reserve(kept.size());
  for (size_t i = 0; i < kept.size(); ++i) {
    // The main network's address form on every network.
    out.emplace_back(ScriptToAddress(kept[i], false), static_cast<double>(totals[i]) / static_cast<double>(MURN_UNITS));
  }
  return out;
}

// Counts a block once per script, however many of its coinbase outputs pay that script.
uint64_t Blockchain::GetBlocksMined(const std::string& script_hex) const {
  std::shared_lock lock(mutex_);
  auto it = miner_blocks_.find(script_hex);
  return it == miner_blocks_.end() ? 0 : it->second;
}

// Counts how many of the last count windows of 1440 heights, ending at end_height, hold at least
// one height of this script. With end_height 3000 and count 5, last_k is min(4, 1561 / 1440) = 1,
// so windows 1561–3000 and 121–1560 are checked and the partial window below is not.
uint64_t Blockchain::GetActiveWindowCount(const std::string& script_hex, uint64_t count, uint64_t end_height) const {
  constexpr uint64_t kWindow = 1440;
  std::shared_lock lock(mutex_);
  auto it = miner_heights_.find(script_hex);
  if (it == miner_heights_.end() || it->second.empty() || count == 0) return 0;
  const auto& heights = it->second;
  // Window k covers end − 1440k − 1439 … end − 1440k; none may reach below 0.
  if (end_height < kWindow - 1) return 0;
  const uint64_t last_k = std::min(count - 1, (end_height - (kWindow - 1)) / kWindow);
  uint64_t active = 0;
  // With fewer windows than heights, each window is searched by binary search on the ascending
  // heights; otherwise the heights are scanned once.
  if (last_k < heights.size()) {
    for (uint64_t k = 0; k <= last_k; ++k) {
      const uint64_t upper = end_height - kWindow * k;
      auto pos = std::lower_bound(heights.begin(), heights.end(), upper - (kWindow - 1));
      if (pos != heights.end() && *pos <= upper) ++active;
    }
  } else {
    // More windows than heights: count the distinct windows the heights fall in.
    uint64_t prev_k = ~uint64_t{0};
    // Heights ascend, so heights in one window are adjacent and prev_k counts that window once.
    // Heights below window last_k get a larger k and are skipped.
    for (uint64_t x : heights) {
      if (x > end_height) break;
      const uint64_t k = (end_height - x) / kWindow;
      if (k <= last_k && k != prev_k) ++active;
      prev_k = k;
    }
  }
  return active;
}

// Looks in index_, which PruneStore leaves alone, so a block pruned from block_store_ still counts
// as known; HasStoredBlock checks the store itself.
bool Blockchain::IsKnownBlock(const Bytes32& hash) const {
  std::shared_lock lock(mutex_);
  return index_.count(HashToHex(hash)) != 0;
}

bool Blockchain::Empty() const {
  std::shared_lock lock(mutex_);
  return active_chain_.empty();
}

std::optional<Block> Blockchain::BlockAt(uint64_t height) const {
  std::shared_lock lock(mutex_);
  if (height >= active_chain_.size()) return std::nullopt;
  return active_chain_[height];
}

std::optional<ChainIndexEntry> Blockchain::IndexEntry(const Bytes32& hash) const {
  std::shared_lock lock(mutex_);
  auto it = index_.find(HashToHex(hash));
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

bool Blockchain::HasStoredBlock(const Bytes32& hash) const {
  std::shared_lock lock(mutex_);
  return block_store_.count(HashToHex(hash)) > 0;
}

Blockchain::StoreCounts Blockchain::Counts() const {
  std::shared_lock lock(mutex_);
  return StoreCounts{block_store_.size(), index_.size()};
}

// Returns a copy taken under the lock, so later commits do not change it.
std::unordered_map<std::string, uint64_t> Blockchain::MinerBlockCounts() const {
  std::shared_lock lock(mutex_);
  return miner_blocks_;
}

std::vector<uint64_t> Blockchain::MinerHeights(const std::string& script_hex) const {
  std::shared_lock lock(mutex_);
  auto it = miner_heights_.find(script_hex);
  return it == miner_heights_.end() ? std::vector<uint64_t>{} : it->second;
}

// fn runs while the shared lock is held, so it must not call methods that take the chain's lock
// exclusively.
void Blockchain::VisitUtxos(const std::function<void(const UTXO&)>& fn) const {
  std::shared_lock lock(mutex_);
  for (const auto& [key, u] : utxos_) fn(u);
}

std::optional<TxLocation> Blockchain::FindTxLocation(const Bytes32& txid) const {
  std::shared_lock lock(mutex_);
  return tx_index_.Find(txid);
}

Blockchain::TxIndexUse Blockchain::TxIndexSize() const {
  std::shared_lock lock(mutex_);
  return TxIndexUse{tx_index_.EntryCount(), tx_index_.ByteEstimate()};
}

bool Blockchain::CheckTransaction(const Transaction& tx, bool allow_coinbase) const {
  std::shared_lock lock(mutex_);
  return ValidateTransaction(tx, allow_coinbase);
}

// AcceptWithFacts copies on_commit_ under the lock, so a block already past that point is
// delivered to the hook that was set then.
void Blockchain::SetCommitHook(CommitHook hook) {
  std::unique_lock lock(mutex_);
  on_commit_ = std::move(hook);
}

void Blockchain::SetSideStoreCap(uint64_t bytes) {
  std::unique_lock lock(mutex_);
  side_store_cap_bytes_ = bytes;
}

}  // namespace murn
