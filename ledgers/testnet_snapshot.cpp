/*
 * Builds the test network's miner report from the chain's per-script block counts and renders it
 * as JSON. BuildLocked replaces the miner list, block total and timestamp in one pass, and
 * ToJSONLocked only reads them. Both expect `mutex_` to be held. Each public method takes the
 * mutex around one of them, or around both in sequence in BuildJSON, and readers get copies rather
 * than references into `miners_`.
 */
#include "ledgers/testnet_snapshot.h"

#include <algorithm>
#include <shared_mutex>
#include <unordered_map>

#include "chain/blockchain.h"
#include "core/json_text.h"

namespace murn {

void TestnetSnapshot::BuildLocked(const Blockchain& chain) {
  // One count per payout script. The map's iteration order is unspecified, which is why the list
  // is sorted at the end.
  std::unordered_map<std::string, uint64_t> counts = chain.MinerBlockCounts();
  // Every field is rebuilt from scratch, so nothing from an earlier build survives.
  miners_.clear();
  total_blocks_ = 0;
  miners_.reserve(counts.size());
  for (auto& [script, count] : counts) {
    total_blocks_ += count;
    miners_.push_back(TestnetParticipantEntry{script, count, 0.0, 0});
  }
  // Skipped when no blocks were counted, which keeps both divisions off zero. The entries then
  // keep a share of 0 and a reward of 0.
  if (total_blocks_ != 0) {
    for (auto& e : miners_) {
      e.share_pct = static_cast<double>(e.blocks_mined) * 100.0 / static_cast<double>(total_blocks_);
      // count × pool overflows 64 bits above 2,459,565 blocks.
      const unsigned __int128 product = static_cast<unsigned __int128>(e.blocks_mined) * TESTNET_POOL_UNITS;
      // The division rounds down, so the rewards can sum to less than the pool. With 7 blocks in
      // all, a 1-block miner gets 7,500,000,000,000 / 7 = 1,071,428,571,428 units, and the seven
      // shares together leave 4 units unassigned.
      e.reward_units = static_cast<uint64_t>(product / total_blocks_);
    }
  }
  std::sort(miners_.begin(), miners_.end(), [](const auto& a, const auto& b) {
    if (a.blocks_mined != b.blocks_mined) return a.blocks_mined > b.blocks_mined;
    // The script tie-break gives equal counts the same order on every build.
    return a.script_hex < b.script_hex;
  });
  // The clock reads milliseconds; integer division truncates the value to whole seconds.
  snapshot_time_ = clock_() / 1000;
}

std::string TestnetSnapshot::ToJSONLocked() const {
  std::string out = "{\"snapshot_time\":" + std::to_string(snapshot_time_);
  out += ",\"total_blocks\":" + std::to_string(total_blocks_);
  out += ",\"total_miners\":" + std::to_string(miners_.size());
  // vault_murn is the pool in whole coins, while each reward_murn is written from 1e-8 units by
  // FormatUnits8.
  out += ",\"vault_murn\":" + std::to_string(TESTNET_POOL_MURN);
  out += ",\"miners\":[";
  for (size_t i = 0; i < miners_.size(); ++i) {
    const auto& e = miners_[i];
    if (i != 0) out += ',';
    out += "{\"script_hex\":\"" + JsonEscape(e.script_hex) + '"';
    out += ",\"blocks_mined\":" + std::to_string(e.blocks_mined);
    out += ",\"share_pct\":" + FormatFixed(e.share_pct, 4);
    out += ",\"reward_murn\":" + FormatUnits8(e.reward_units);
    out += '}';
  }
  out += "]}";
  return out;
}

void TestnetSnapshot::Build(const Blockchain& chain) {
  std::lock_guard<std::mutex> lock(mutex_);
  BuildLocked(chain);
}

std::string TestnetSnapshot::ToJSON() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ToJSONLocked();
}

std::string TestnetSnapshot::BuildJSON(const Blockchain& chain) {
  std::lock_guard<std::mutex> lock(mutex_);
  BuildLocked(chain);
  return ToJSONLocked();
}

std::vector<TestnetParticipantEntry> TestnetSnapshot::Miners() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return miners_;
}

uint64_t TestnetSnapshot::TotalBlocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_blocks_;
}

int64_t TestnetSnapshot::SnapshotTime() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return snapshot_time_;
}

}  // namespace murn
