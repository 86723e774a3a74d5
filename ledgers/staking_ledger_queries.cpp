// Copies of the staking ledger's records for the RPC service and the
// explorer; each takes the mutex for its own span only.
#include "ledgers/staking_ledger.h"

namespace murn {

std::vector<StakeRecord> StakingLedger::GetRecords(const std::string& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = stakes_.find(address);
  return it == stakes_.end() ? std::vector<StakeRecord>{} : it->second;
}

std::vector<UnstakeRecord> StakingLedger::GetUnstakes(const std::string& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<UnstakeRecord> out;
  auto it = unstakes_by_address_.find(address);
  if (it == unstakes_by_address_.end()) return out;
  out.reserve(it->second.size());
  for (size_t at : it->second) {
    // The log is public: a position another writer left stale is skipped.
    if (at < unstakes_.size() && unstakes_[at].address == address) out.push_back(unstakes_[at]);
  }
  return out;
}

uint64_t StakingLedger::TotalStaked() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return total_staked_;
}

std::vector<StakingLedger::Staker> StakingLedger::GetStakers() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Staker> out;
  for (const auto& [address, records] : stakes_) {
    Staker s{address, {}};
    uint64_t staked = 0;
    for (const StakeRecord& r : records) {
      if (!r.active) continue;
      staked += r.amount;
      s.records.push_back(r);
    }
    if (staked != 0) out.push_back(std::move(s));
  }
  return out;
}

}  // namespace murn
