// What tests, benchmarks and fuzz targets do to a chain that no query or
// acceptance offers: drive the branch switch and the rebuild directly,
// plant unspent outputs and miner statistics, drop a stored block, hold
// the lock. Each call takes the chain's lock itself unless it says so.
#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "chain/blockchain.h"
#include "core/hex.h"

namespace murn {

class ChainTestAccess {
 public:
  explicit ChainTestAccess(Blockchain& chain) : c_(chain) {}

  bool Reorganize(const std::string& new_tip_hex, std::vector<Block>& connected) {
    std::unique_lock lock(c_.mutex_);
    return c_.Reorganize(new_tip_hex, connected);
  }
  bool RebuildUTXOSet(const std::string& tip_hex) {
    std::unique_lock lock(c_.mutex_);
    return c_.RebuildUTXOSet(tip_hex);
  }
  std::vector<std::string> AncestorChain(const std::string& hex) {
    std::shared_lock lock(c_.mutex_);
    return c_.GetAncestorChain(hex);
  }
  uint32_t MedianTimePast() {
    std::shared_lock lock(c_.mutex_);
    return c_.MedianTimePast();
  }
  // Copies of the side store's blocks, their height fields set.
  std::vector<Block> StoredBlocks() {
    std::shared_lock lock(c_.mutex_);
    std::vector<Block> out;
    for (const auto& [hex, b] : c_.block_store_) out.push_back(b);
    return out;
  }
  // The outpoints the script index files under `script`, as UTXO keys.
  std::vector<std::string> IndexedOutpoints(const Bytes& script) {
    std::shared_lock lock(c_.mutex_);
    std::vector<std::string> out;
    if (const auto* ops = c_.script_index_.Outpoints(script)) {
      for (const auto& [op, value] : *ops) out.push_back(UTXOKey(op.txid, op.vout));
    }
    return out;
  }
  void EraseStoredBlock(const Bytes32& hash) {
    std::unique_lock lock(c_.mutex_);
    c_.block_store_.erase(HashToHex(hash));
  }
  void AddUtxo(const UTXO& utxo) {
    std::unique_lock lock(c_.mutex_);
    c_.AddUtxo(utxo);
  }
  void ClearUtxos() {
    std::unique_lock lock(c_.mutex_);
    c_.ClearUtxos();
  }
  // One script's miner statistics, set apart from the blocks.
  void SetMinerBlocks(const std::string& script_hex, uint64_t blocks) {
    std::unique_lock lock(c_.mutex_);
    c_.miner_blocks_[script_hex] = blocks;
  }
  void SetMinerHeights(const std::string& script_hex, std::vector<uint64_t> heights) {
    std::unique_lock lock(c_.mutex_);
    c_.miner_heights_[script_hex] = std::move(heights);
  }
  void ClearMinerStats() {
    std::unique_lock lock(c_.mutex_);
    c_.miner_blocks_.clear();
    c_.miner_heights_.clear();
  }
  // The counters alone, the rest of the state as it is.
  void SetTipHeight(uint64_t height) { c_.tip_height_.store(height); }
  void SetIssuedSupply(uint64_t units) { c_.issued_supply_.store(units); }
  void SetFeeTotal(uint64_t units) { c_.fee_total_.store(units); }
  // The chain's write lock, for tests of what waits on a writer.
  std::unique_lock<WriterPreferringMutex> WriteLock() { return std::unique_lock(c_.mutex_); }

 private:
  Blockchain& c_;
};

}  // namespace murn
