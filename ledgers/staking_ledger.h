// Stakes locked and released by LOCK and UNLOCK operations in OP_RETURN
// outputs. The ledger moves no coins; it is rebuilt from the chain.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/block.h"
#include "core/bytes.h"
#include "core/transaction.h"
#include "ledgers/copyable_guard.h"

namespace murn {

struct LockupTier {
  uint64_t blocks;
  double multiplier;
  const char* name;
};

// Tier t is row t - 1.
inline constexpr LockupTier LOCKUP_TIERS[4] = {
    {10080, 1.0, "Base"}, {20160, 1.1, "Short"}, {43200, 1.25, "Medium"}, {129600, 1.5, "Long"}};

// A record's lock-up multiplier: its tier's row, capped at 3.0; 1.0 for a
// tier byte outside 1 to 4.
inline double TierMultiplier(uint8_t tier) {
  if (tier < 1 || tier > 4) return 1.0;
  const double m = LOCKUP_TIERS[tier - 1].multiplier;
  return m > 3.0 ? 3.0 : m;
}

inline constexpr char STAKE_OP_PREFIX[] = "MURN_STAKE|";
inline constexpr uint64_t DEFAULT_MIN_STAKE = 1'000'000'000;
inline constexpr uint64_t DEFAULT_ACTIVATION_SUPPLY = 5'000'000'000;
inline constexpr uint64_t MAX_STAKE_PER_ADDRESS = 1'000'000'000'000;
inline constexpr uint64_t MAX_LOCKUP_BLOCKS = 5'256'000;
inline constexpr uint64_t STAKE_DISTRIBUTION_INTERVAL = 144;

struct StakeRecord {
  std::string address;
  uint64_t amount = 0;
  uint64_t lock_height = 0;
  uint64_t unlock_height = 0;
  bool active = true;
  uint8_t tier = 1;
  bool operator==(const StakeRecord&) const = default;
};

struct UnstakeRecord {
  std::string address;
  uint64_t amount = 0;
  uint64_t height = 0;
  bool operator==(const UnstakeRecord&) const = default;
};

class StakingLedger {
 public:
  // The RPC service and the node read and write these directly: the first
  // two without the mutex (set once at start-up), the rest under `mutex_`.
  mutable CopyableMutex mutex_;
  uint64_t activation_supply_ = DEFAULT_ACTIVATION_SUPPLY;
  uint64_t min_stake_ = 0;  // 0 means DEFAULT_MIN_STAKE
  uint64_t current_supply_ = 0;
  std::unordered_map<std::string, std::vector<StakeRecord>> stakes_;
  std::vector<UnstakeRecord> unstakes_;
  uint64_t total_staked_ = 0;
  uint64_t last_distribution_height_ = 0;

  // Applies every staking operation of a committed block, the coinbase's
  // outputs included.
  void ProcessBlock(const Block& block);
  // One operation; the caller holds `mutex_`.
  void ProcessStakeOp(const std::string& payload, uint64_t height, const Transaction& tx);
  // The same with the carrying transaction's proven senders already known.
  void ProcessStakeOp(const std::string& payload, uint64_t height, const std::vector<Bytes20>& proven);

  static std::string BuildLockOp(const std::string& address, uint64_t amount, uint64_t height, uint8_t tier);
  static std::string BuildUnlockOp(const std::string& address, uint64_t amount);

  uint64_t GetStake(const std::string& address) const;
  // The smallest unlock height above `height` of the address's active
  // records; UINT64_MAX when there is none.
  uint64_t GetNextUnlockHeight(const std::string& address, uint64_t height) const;
  // Empties stakes and history; the settings and the supply stay.
  void Reset();
  // A copy of the whole ledger, taken under its mutex; Restore puts such
  // a copy's state back (the settings are the ledger's own and equal).
  StakingLedger Snapshot() const;
  void Restore(const StakingLedger& copy);

  // Copies for readers, each under the mutex for its own span.
  struct Staker {
    std::string address;
    std::vector<StakeRecord> records;
  };
  std::vector<StakeRecord> GetRecords(const std::string& address) const;
  // The address's unlocks, oldest first.
  std::vector<UnstakeRecord> GetUnstakes(const std::string& address) const;
  uint64_t TotalStaked() const;
  // Every address whose active stake is not 0 with its active records,
  // in the map's order.
  std::vector<Staker> GetStakers() const;

 private:
  void ApplyLock(const std::vector<std::string>& f, uint64_t amount, uint64_t h,
                 const std::vector<Bytes20>& proven);
  void ApplyUnlock(const std::string& address, uint64_t amount, uint64_t h, const std::vector<Bytes20>& proven);
  void RecordUnstake(const std::string& address, uint64_t amount, uint64_t h);

  // Positions in unstakes_ per address, so one address's history costs
  // nothing for the others' unlocks.
  std::unordered_map<std::string, std::vector<size_t>> unstakes_by_address_;
};

}  // namespace murn
