/*
 * Rebuilds stake state from the stake operations carried in OP_RETURN outputs of blocks.
 * ProcessBlock takes mutex_, extracts each payload that has the stake prefix and passes it, with
 * the transaction's proven signers, to ProcessStakeOp. ProcessStakeOp splits the fields and sends
 * LOCK to ApplyLock and UNLOCK to ApplyUnlock; both act only for an address whose key signed the
 * transaction. Locks append StakeRecords per address and raise total_staked_. Unlocks consume
 * matured records and log UnstakeRecords.
 */
#include "ledgers/staking_ledger.h"

#include <algorithm>
#include <climits>

#include "core/decimal.h"
#include "ledgers/ledger_ops.h"

namespace murn {

namespace {

// The prefix array's length without its terminating null, so the fields start right after the
// prefix.
constexpr size_t kPrefixLen = sizeof(STAKE_OP_PREFIX) - 1;

uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The tier digit behind "T", read the way std::stoi reads (leading blanks,
// a sign, digits up to the first other character); 0 when nothing reads.
int ReadTierNumber(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || (s[i] >= '\t' && s[i] <= '\r'))) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  // Examples: "3" and "+3" give 3, " 2x" gives 2, and "-1" gives -1, which ApplyLock's 1 to 4
  // range then rejects.
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return 0;
  long long v = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    v = v * 10 + (s[i] - '0');
    if (v > INT_MAX) return 0;  // out of range: no tier
  }
  return static_cast<int>(neg ? -v : v);
}

uint64_t ActiveSum(const std::vector<StakeRecord>& records) {
  uint64_t sum = 0;
  for (const auto& r : records)
    if (r.active) sum += r.amount;
  return sum;
}

}  // namespace

void StakingLedger::ProcessBlock(const Block& block) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const Transaction& tx : block.transactions) {
    // Shared by all outputs of the transaction, so signatures are checked once, and only when a
    // stake payload appears.
    LazyProvenSenders proven(tx);
    for (const TxOutput& out : tx.outputs) {
      std::string payload = ExtractOpReturnPayload(out.script_pubkey);
      if (payload.empty() || !HasOpPrefix(payload, STAKE_OP_PREFIX)) continue;
      ProcessStakeOp(payload, block.height, proven.Get());
    }
  }
  // Height 0 is excluded because it is a multiple of every interval.
  if (block.height != 0 && block.height % STAKE_DISTRIBUTION_INTERVAL == 0)
    last_distribution_height_ = block.height;
}

void StakingLedger::ProcessStakeOp(const std::string& payload, uint64_t height, const Transaction& tx) {
  if (!HasOpPrefix(payload, STAKE_OP_PREFIX)) return;
  // The prefix test comes first, so a payload without the stake prefix costs no signature check.
  ProcessStakeOp(payload, height, ProvenSenderHashes(tx));
}

void StakingLedger::ProcessStakeOp(const std::string& payload, uint64_t height,
                                   const std::vector<Bytes20>& proven) {
  if (!HasOpPrefix(payload, STAKE_OP_PREFIX)) return;
  // Fields are the operation, address and amount, then for LOCK an optional unlock height and an
  // optional tier written T1 to T4.
  const std::vector<std::string> f = SplitOpFields(std::string_view(payload).substr(kPrefixLen));
  if (f.size() < 3) return;
  const auto amount = ParseDecimal(f[2]);
  if (!amount) return;
  // A zero min_stake_ means unset. The minimum applies to LOCK only, and any other operation name
  // is ignored.
  const uint64_t min = min_stake_ == 0 ? DEFAULT_MIN_STAKE : min_stake_;
  if (f[0] == "LOCK" && *amount >= min)
    ApplyLock(f, *amount, height, proven);
  else if (f[0] == "UNLOCK")
    ApplyUnlock(f[1], *amount, height, proven);
}

void StakingLedger::ApplyLock(const std::vector<std::string>& f, uint64_t amount, uint64_t h,
                              const std::vector<Bytes20>& proven) {
  const std::string& address = f[1];
  if (!AddressIsProven(proven, address)) return;
  if (current_supply_ < activation_supply_) return;
  auto it = stakes_.find(address);
  const uint64_t sum = it == stakes_.end() ? 0 : ActiveSum(it->second);
  // amount is compared against the cap first so that MAX_STAKE_PER_ADDRESS minus amount cannot
  // wrap. The test keeps sum plus amount within the cap without overflowing.
  if (amount > MAX_STAKE_PER_ADDRESS || sum > MAX_STAKE_PER_ADDRESS - amount) return;

  uint8_t tier = 1;
  uint64_t unlock = SaturatingAdd(h, LOCKUP_TIERS[0].blocks);
  if (f.size() >= 5 && f[4].size() >= 2 && f[4][0] == 'T') {
    const int t = ReadTierNumber(std::string_view(f[4]).substr(1));
    if (t >= 1 && t <= 4) {
      tier = static_cast<uint8_t>(t);
      unlock = SaturatingAdd(h, LOCKUP_TIERS[t - 1].blocks);
    }
  }
  if (f.size() >= 4) {
    const auto u = ParseDecimal(f[3]);
    if (!u) return;
    // The explicit height can only lengthen the lock. A lock built at height 100 but mined at 150
    // gets the tier period counted from 150. An unreadable height drops the whole operation.
    unlock = std::max(unlock, *u);
  }
  if (unlock > SaturatingAdd(h, MAX_LOCKUP_BLOCKS)) return;

  stakes_[address].push_back(StakeRecord{address, amount, h, unlock, true, tier});
  total_staked_ += amount;
}

void StakingLedger::ApplyUnlock(const std::string& address, uint64_t amount, uint64_t h,
                                const std::vector<Bytes20>& proven) {
  if (!AddressIsProven(proven, address)) return;
  auto it = stakes_.find(address);
  if (it == stakes_.end()) return;
  uint64_t remaining = amount;
  for (StakeRecord& r : it->second) {
    // Only matured records are consumed, oldest first. If the amount exceeds what has matured, all
    // matured stake is unlocked and the excess is dropped. Example: with matured records of 100
    // and 50, UNLOCK 120 ends the first and leaves 30 of the second.
    if (!r.active || r.unlock_height > h) continue;
    if (remaining == 0) break;
    if (remaining >= r.amount) {
      RecordUnstake(address, r.amount, h);
      remaining -= r.amount;
      // Clamping keeps total_staked_ from wrapping below zero.
      total_staked_ -= std::min(total_staked_, r.amount);
      r.active = false;
    } else {
      RecordUnstake(address, remaining, h);
      total_staked_ -= std::min(total_staked_, remaining);
      r.amount -= remaining;
      remaining = 0;
    }
  }
  auto& list = it->second;
  list.erase(std::remove_if(list.begin(), list.end(), [](const StakeRecord& r) { return !r.active; }), list.end());
  // Removing the empty entry lets GetStake and GetNextUnlockHeight treat the address as never
  // staked.
  if (list.empty()) stakes_.erase(it);
}

void StakingLedger::RecordUnstake(const std::string& address, uint64_t amount, uint64_t h) {
  // The index is taken before the push, so it is the position of the new record.
  unstakes_by_address_[address].push_back(unstakes_.size());
  unstakes_.push_back(UnstakeRecord{address, amount, h});
}

std::string StakingLedger::BuildLockOp(const std::string& address, uint64_t amount, uint64_t height,
                                       uint8_t tier) {
  if (tier < 1 || tier > 4) tier = 1;
  return std::string(STAKE_OP_PREFIX) + "LOCK|" + address + "|" + std::to_string(amount) + "|" +
         std::to_string(height + LOCKUP_TIERS[tier - 1].blocks) + "|T" + std::to_string(tier);
}

std::string StakingLedger::BuildUnlockOp(const std::string& address, uint64_t amount) {
  return std::string(STAKE_OP_PREFIX) + "UNLOCK|" + address + "|" + std::to_string(amount);
}

uint64_t StakingLedger::GetStake(const std::string& address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = stakes_.find(address);
  return it == stakes_.end() ? 0 : ActiveSum(it->second);
}

uint64_t StakingLedger::GetNextUnlockHeight(const std::string& address, uint64_t height) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // UINT64_MAX means that no active stake of the address unlocks after height.
  uint64_t best = UINT64_MAX;
  auto it = stakes_.find(address);
  if (it == stakes_.end()) return best;
  for (const auto& r : it->second)
    if (r.active && r.unlock_height > height) best = std::min(best, r.unlock_height);
  return best;
}

void StakingLedger::Reset() {
  std::lock_guard<std::mutex> lock(mutex_);
  stakes_.clear();
  unstakes_.clear();
  unstakes_by_address_.clear();
  total_staked_ = 0;
  last_distribution_height_ = 0;
}

StakingLedger StakingLedger::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return *this;
}

void StakingLedger::Restore(const StakingLedger& copy) {
  if (&copy == this) return;
  std::lock_guard<std::mutex> lock(mutex_);
  *this = copy;
}

}  // namespace murn
