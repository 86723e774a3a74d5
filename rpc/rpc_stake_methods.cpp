// Stake and unstake, signed with the caller's key or prepared for a signer
// outside the node. Each pair runs one sequence of checks against the
// chain, the pool and the staking ledger; the two forms differ only in a
// few texts, the key, and what they do with the built transaction. The
// ledger changes only when a block carries the operation.
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "ledgers/staking_ledger.h"
#include "rpc/engine_text.h"
#include "rpc/json_builder.h"
#include "rpc/number_param.h"
#include "rpc/operation_admission.h"
#include "rpc/rpc_amount.h"
#include "rpc/rpc_operation_tx.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_text.h"

namespace murn {

namespace {

// Blocks that must pass after the latest lock before any unstake. For example, a lock at height
// 100 first allows an unstake at tip 110.
constexpr uint64_t kCooldownBlocks = 10;
constexpr int64_t kRateLimitSeconds = 60;
// The rate map is pruned only once it passes 1,000 entries, and pruning drops the entries older
// than 300 seconds.
constexpr size_t kRateMapPruneAbove = 1'000;
constexpr int64_t kRateMapKeepSeconds = 300;
constexpr char kUnstakeFundsText[] = "Insufficient funds for fee";

enum class Form { Signed, Prepared };

// %f prints six decimals, so 2.5 becomes "2.500000". The signed forms answer with this, the
// prepared forms with eight places.
std::string Printf6(double coins) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%f", coins);
  return buf;
}

void CheckActive(const RpcServer& rpc, const Blockchain& chain) {
  const uint64_t issued = chain.IssuedSupply();
  // Returns only when the ledger is set and the issued supply has reached its activation supply.
  // With no ledger set this always throws, which keeps the later staking_ dereferences in the
  // check functions from seeing null.
  if (rpc.staking_ && issued >= rpc.staking_->activation_supply_) return;
  const uint64_t threshold = chain.StakingActivationSupply();
  // The remaining amount is clamped at zero, measured against the chain's own threshold.
  const uint64_t remaining = threshold > issued ? threshold - issued : 0;
  throw std::runtime_error("Staking not yet active. " + CoinsPrintf(remaining) +
                           " MURN remaining until activation (" + CoinsPrintf(threshold) + " MURN threshold)");
}

CoinAmount ReadAmount(const std::string& text) {
  CoinAmount a = ParseCoinAmount(text);
  switch (a.status) {
    case CoinAmountStatus::kOk: return a;
    case CoinAmountStatus::kNoNumber: throw std::invalid_argument("stod");
    // std::out_of_range is not an invalid_argument, so Handle answers it with -32603 rather than
    // -32602.
    case CoinAmountStatus::kOutOfRange: throw std::out_of_range("stod");
    case CoinAmountStatus::kNotPositive: throw std::invalid_argument("Amount must be a positive finite number");
    case CoinAmountStatus::kAboveSupply: throw std::invalid_argument("Amount exceeds the maximum supply");
  }
  // Reached only for a status outside the listed cases.
  throw std::invalid_argument("stod");
}

// Digits only; 1 without the parameter.
uint8_t ReadTier(const RpcServer::Params& params, size_t at) {
  if (params.size() <= at) return 1;
  const WholeParam read = ReadWholeParam(params[at], INT32_MAX);
  // A value past INT32_MAX gets the tier text, other unreadable text gets "stoi", and a readable
  // "7" fails the range check below.
  if (read.status == NumberStatus::kOutOfRange) throw std::invalid_argument("Invalid tier (expected 1..4)");
  if (read.status != NumberStatus::kOk) throw std::invalid_argument("stoi");
  const uint64_t tier = read.value;
  if (tier < 1 || tier > 4) throw std::invalid_argument("tier must be 1..4");
  return static_cast<uint8_t>(tier);
}

// A checked stake lock: what both forms build.
struct StakeLock {
  CoinAmount amount;
  uint8_t tier = 1;
  uint64_t tip = 0;
  std::string op;
};

// Activation, amount, tier, minimum, pending lock, maximum, (prepared: the
// address decodes), spendable balance; then the lock's text at the tip.
StakeLock CheckStakeLock(const RpcServer& rpc, const RpcServer::Params& params, size_t tier_at, Form form) {
  const Blockchain& chain = ChainOf(&rpc);
  const Mempool& pool = PoolOf(&rpc);
  const std::string& address = params[0];
  CheckActive(rpc, chain);
  StakeLock lock;
  lock.amount = ReadAmount(params[1]);
  lock.tier = ReadTier(params, tier_at);
  const uint64_t units = lock.amount.units;
  // A ledger minimum of zero falls back to DEFAULT_MIN_STAKE.
  const uint64_t min = rpc.staking_->min_stake_ == 0 ? DEFAULT_MIN_STAKE : rpc.staking_->min_stake_;
  if (units < min) throw std::runtime_error("Amount below minimum stake of " + CoinsPrintf(min) + " MURN");
  if (pool.GetPendingStakeUnits(address) != 0) {
    throw std::runtime_error(form == Form::Signed
                                 ? "A stake transaction is already pending. Wait for it to be mined."
                                 : "A stake transaction is already pending. Wait for it to be mined (~60 seconds) "
                                   "before staking again.");
  }
  const uint64_t staked = rpc.staking_->GetStake(address);
  // Because units is checked against the maximum first, the sum is never computed and cannot
  // overflow. For example, with a maximum of 1000, staked 900 and units 200 give 900 > 800, which
  // is refused.
  if (units > MAX_STAKE_PER_ADDRESS || staked > MAX_STAKE_PER_ADDRESS - units) {
    throw std::runtime_error("Stake would exceed maximum of " + CoinsPrintf(MAX_STAKE_PER_ADDRESS) +
                             " MURN per address. Currently staked: " + CoinsPrintf(staked) + " MURN");
  }
  const Bytes script = AddressToScript(address);
  // The signed form does not check the address here; its later key check requires the key's
  // address to equal params[0].
  if (form == Form::Prepared && script.empty()) throw std::runtime_error("Invalid address");
  const uint64_t balance = chain.GetBalance(script);
  // Only the balance above what is already staked may fund a new lock. For example, a balance of
  // 500 with 300 staked leaves 200, so 250 is refused.
  const uint64_t available = balance > staked ? balance - staked : 0;
  if (available < units)
    throw std::runtime_error("Insufficient spendable balance. Available: " + CoinsPrintf(available) + " MURN");
  lock.tip = chain.TipHeight();
  lock.op = StakingLedger::BuildLockOp(address, units, lock.tip, lock.tier);
  return lock;
}

// Tiers run 1..4, so the row is tier - 1.
uint64_t UnlockHeight(const StakeLock& lock) { return lock.tip + LOCKUP_TIERS[lock.tier - 1].blocks; }

int64_t NowSeconds(const RpcServer& rpc) {
  // clock_ answers milliseconds, so it is divided down to seconds to match std::time.
  return rpc.clock_ ? rpc.clock_() / 1000 : static_cast<int64_t>(std::time(nullptr));
}

// At most one attempt a minute per address, kept in memory; the time of an
// attempt that passes is stored before anything can fail later.
void TakeUnstakeSlot(RpcServer& rpc, const std::string& address) {
  const int64_t now = NowSeconds(rpc);
  std::lock_guard<std::mutex> guard(rpc.unstake_mutex_);
  auto it = rpc.last_unstake_.find(address);
  // For example, a last attempt at 1000 and now at 1045 gives 45 < 60, so the call is refused with
  // a wait of 15 seconds.
  if (it != rpc.last_unstake_.end() && now - it->second < kRateLimitSeconds) {
    throw std::runtime_error("Unstake cooldown: please wait " + std::to_string(kRateLimitSeconds - (now - it->second)) +
                             " seconds");
  }
  rpc.last_unstake_[address] = now;
  if (rpc.last_unstake_.size() <= kRateMapPruneAbove) return;
  // Entries older than 300 seconds are already past the 60-second limit, so dropping them changes
  // no answer.
  for (auto e = rpc.last_unstake_.begin(); e != rpc.last_unstake_.end();) {
    if (now - e->second > kRateMapKeepSeconds) e = rpc.last_unstake_.erase(e);
    else ++e;
  }
}

// Activation, amount, staked, pending lock, cooldown after the latest lock,
// maturity, rate limit; then the unlock's text.
std::pair<CoinAmount, std::string> CheckStakeUnlock(RpcServer& rpc, const RpcServer::Params& params, Form form) {
  const Blockchain& chain = ChainOf(&rpc);
  const Mempool& pool = PoolOf(&rpc);
  const std::string& address = params[0];
  CheckActive(rpc, chain);
  const CoinAmount amount = ReadAmount(params[1]);
  const uint64_t units = amount.units;
  // The staked total is checked first; the maturity check below then narrows it to unlocked
  // records.
  if (rpc.staking_->GetStake(address) < units) throw std::runtime_error("Insufficient staked balance");
  if (pool.GetPendingStakeUnits(address) != 0) {
    throw std::runtime_error(
        "Cannot unstake while a stake transaction is pending confirmation. Wait until your stake is mined (~60 "
        "seconds) before attempting to unstake.");
  }
  const uint64_t tip = chain.TipHeight();
  const std::vector<StakeRecord> records = rpc.staking_->GetRecords(address);
  uint64_t latest = 0;
  // latest stays 0 when there are no records, and that skips the cooldown.
  for (const StakeRecord& r : records) latest = std::max(latest, r.lock_height);
  if (latest != 0 && tip < latest + kCooldownBlocks) {
    throw std::runtime_error("Stake cooldown in effect. " + std::to_string(latest + kCooldownBlocks - tip) +
                             " more block(s) must pass before any unstake is allowed after your most recent stake" +
                             (form == Form::Signed ? " (anti stake-and-immediately-unstake protection)." : "."));
  }
  uint64_t mature = 0;
  // Only active records whose unlock height has been reached count. At tip 80, records of 100
  // unlocking at 50 and 200 unlocking at 500 give a mature total of 100.
  for (const StakeRecord& r : records)
    if (r.active && r.unlock_height <= tip) mature += r.amount;
  if (mature < units) {
    const uint64_t next = rpc.staking_->GetNextUnlockHeight(address, tip);
    // UINT64_MAX from the ledger means no upcoming unlock, and it is reported as 0 blocks.
    const uint64_t wait = next == UINT64_MAX ? 0 : next - tip;
    throw std::runtime_error("Amount exceeds mature stake. Mature: " + CoinsPrintf(mature) +
                             " MURN. Newly staked funds unlock in " + std::to_string(wait) + " blocks.");
  }
  // The slot is taken after every other check, so a request refused earlier does not use up the
  // minute.
  TakeUnstakeSlot(rpc, address);
  return {amount, StakingLedger::BuildUnlockOp(address, units)};
}

std::string PreparedAnswer(const OperationTx& op, std::vector<std::pair<std::string, std::string>> own) {
  // The shared prepared pairs come first, followed by the method's own pairs in the caller's
  // order.
  auto pairs = PreparedTxJSON(op.tx, op.selection.total, 0, OPERATION_FEE, op.selection.change, op.script);
  for (auto& p : own) pairs.push_back(std::move(p));
  return JsonBuilder::Object(pairs);
}

}  // namespace

void RpcServer::RegisterStakeMethods() {
  Register("stake", [this](const Params& params) {
    if (params.size() < 3) throw std::invalid_argument("Usage: stake <address> <amount_murn> <privkey_hex> [tier]");
    const StakeLock lock = CheckStakeLock(*this, params, 3, Form::Signed);
    // The key is checked after the stake checks, so an invalid amount or tier is reported before a
    // bad key.
    const PayingKey key = CheckPayingKey(params[0], params[2], "Invalid privkey hex (need 64 chars)",
                                         "Private key does not match the supplied address");
    // No extra outpoints are passed, so coins spent by pooled transactions are never chosen.
    OperationTx op = BuildOperationTx(ChainOf(this), PoolOf(this), params[0], lock.op, "Insufficient funds");
    const std::string txid = AdmitAndRelay(*this, op, key, "Mempool rejected stake tx: ", true);
    return JsonBuilder::Object({{"txid", JsonBuilder::String(txid)},
                                {"staked_murn", Printf6(lock.amount.coins)},
                                {"unlock_height", std::to_string(UnlockHeight(lock))},
                                {"lockup_tier", std::to_string(lock.tier)}});
  });

  Register("unstake", [this](const Params& params) {
    if (params.size() < 3) throw std::invalid_argument("Usage: unstake <address> <amount_murn> <privkey_hex>");
    const auto [amount, op_text] = CheckStakeUnlock(*this, params, Form::Signed);
    // CheckStakeUnlock has already taken the rate slot, so a failure to build the transaction or a
    // wrong key below still uses up the minute.
    OperationTx op = BuildOperationTx(ChainOf(this), PoolOf(this), params[0], op_text, kUnstakeFundsText);
    const PayingKey key =
        CheckPayingKey(params[0], params[2], "Invalid privkey hex", "Private key does not match the supplied address");
    const std::string txid = AdmitAndRelay(*this, op, key, "Mempool rejected unstake tx", false);
    return JsonBuilder::Object({{"txid", JsonBuilder::String(txid)}, {"unstaked_murn", Printf6(amount.coins)}});
  });
}

void RpcServer::RegisterPreparedStakeMethods() {
  Register("preparestake", [this](const Params& params) {
    if (params.size() < 2) throw std::invalid_argument("Usage: preparestake <address> <amount_murn> [tier]");
    // The tier is read from index 2 because the prepared form takes no key parameter.
    const StakeLock lock = CheckStakeLock(*this, params, 2, Form::Prepared);
    const OperationTx op =
        BuildOperationTx(ChainOf(this), PoolOf(this), params[0], lock.op, "Insufficient funds for fee");
    const LockupTier& row = LOCKUP_TIERS[lock.tier - 1];
    return PreparedAnswer(op, {{"staked_murn", JsonBuilder::String(JsonBuilder::Float(lock.amount.coins, 8))},
                               {"unlock_height", std::to_string(UnlockHeight(lock))},
                               {"lockup_blocks", std::to_string(row.blocks)},
                               {"lockup_tier", std::to_string(lock.tier)},
                               {"multiplier", JsonBuilder::String(JsonBuilder::Float(TierMultiplier(lock.tier), 3))}});
  });

  Register("prepareunstake", [this](const Params& params) {
    if (params.size() < 2) throw std::invalid_argument("Usage: prepareunstake <address> <amount_murn>");
    // Preparing an unstake also takes the rate slot, so it counts as an attempt for the address.
    const auto [amount, op_text] = CheckStakeUnlock(*this, params, Form::Prepared);
    const OperationTx op = BuildOperationTx(ChainOf(this), PoolOf(this), params[0], op_text, kUnstakeFundsText);
    return PreparedAnswer(op, {{"unstaked_murn", JsonBuilder::String(JsonBuilder::Float(amount.coins, 8))}});
  });
}

}  // namespace murn
