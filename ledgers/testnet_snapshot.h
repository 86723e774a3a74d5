// The test network's participants: every payout script that mined blocks,
// with its share of a fixed 75,000-coin pool. A report; nothing is paid.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "ledgers/wall_clock.h"

namespace murn {

class Blockchain;

inline constexpr uint64_t TESTNET_POOL_UNITS = 7'500'000'000'000;
inline constexpr uint64_t TESTNET_POOL_MURN = 75'000;

struct TestnetParticipantEntry {
  std::string script_hex;
  uint64_t blocks_mined = 0;
  double share_pct = 0.0;
  uint64_t reward_units = 0;
};

class TestnetSnapshot {
 public:
  explicit TestnetSnapshot(WallClockMs clock = SystemClockMs) : clock_(std::move(clock)) {}

  // Replaces the whole content from the chain's miner statistics.
  void Build(const Blockchain& chain);
  std::string ToJSON() const;
  // Build and ToJSON as one step, so concurrent requests never see each
  // other's half-built snapshot.
  std::string BuildJSON(const Blockchain& chain);

  // Copies, taken under the snapshot's lock.
  std::vector<TestnetParticipantEntry> Miners() const;
  uint64_t TotalBlocks() const;
  int64_t SnapshotTime() const;

 private:
  void BuildLocked(const Blockchain& chain);
  std::string ToJSONLocked() const;

  mutable std::mutex mutex_;
  // By blocks mined, descending; equal counts by script_hex ascending.
  std::vector<TestnetParticipantEntry> miners_;
  uint64_t total_blocks_ = 0;
  int64_t snapshot_time_ = 0;  // seconds; 0 before the first build
  WallClockMs clock_;
};

}  // namespace murn
