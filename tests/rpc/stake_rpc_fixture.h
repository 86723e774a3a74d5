// The token fixture's chain, pool and funding with the staking ledger and
// the validator registry wired as the node wires them: each mined block
// feeds both ledgers in the node's order, the relay hook counts, and the
// rate limit's clock is the test's.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/hash.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/validator_registry.h"
#include "token_rpc_fixture.h"

namespace murn::rpctest {

constexpr uint64_t kCoin = 100'000'000;

class StakeRpcFixture : public TokenRpcFixture {
 protected:
  void SetUp() override {
    TokenRpcFixture::SetUp();
    rpc_.staking_ = &staking_;
    rpc_.validators_ = &registry_;
    rpc_.clock_ = [this] { return now_ms_; };
    // Active from the first block unless a test says otherwise.
    chain().SetStakingActivationSupply(1);
    staking_.activation_supply_ = 1;
    registry_.force_active_ = true;
  }

  void Apply(const Block& block) override {
    TokenRpcFixture::Apply(block);
    {
      std::lock_guard lock(staking_.mutex_);
      staking_.current_supply_ = chain().IssuedSupply();
    }
    staking_.ProcessBlock(block);
    registry_.network_stake_ = staking_.TotalStaked();
    registry_.ProcessBlock(block, [this](const std::string& a) { return staking_.GetStake(a); });
  }

  // A stake record as an applied lock leaves it.
  void PutStake(const std::string& address, uint64_t units, uint64_t lock_height, uint64_t unlock_height,
                uint8_t tier = 1) {
    std::lock_guard lock(staking_.mutex_);
    staking_.stakes_[address].push_back(StakeRecord{address, units, lock_height, unlock_height, true, tier});
    staking_.total_staked_ += units;
  }
  void PutValidator(const RealKeyPair& key, uint64_t height = 1) {
    std::lock_guard lock(registry_.mutex_);
    const std::string hex = BytesToHex(key.pubkey.data(), key.pubkey.size());
    registry_.validators_[hex] = ValidatorRecord{hex, key.address, height, true};
  }

  // A result or "<code> <message>".
  std::string Run(const std::string& method, const std::vector<std::string>& params = {}) {
    try {
      return rpc_.methods_.at(method)(params);
    } catch (const std::invalid_argument& e) {
      return "-32602 " + std::string(e.what());
    } catch (const std::exception& e) {
      return "-32603 " + std::string(e.what());
    }
  }
  // Applies a lock or unlock text at `height` as a block from its address
  // would, without a block.
  void ApplyStakeOp(const RealKeyPair& key, const std::string& op, uint64_t height) {
    std::lock_guard lock(staking_.mutex_);
    staking_.current_supply_ = UINT64_MAX;
    staking_.ProcessStakeOp(op, height, std::vector<Bytes20>{Hash160Compute(key.pubkey.data(), key.pubkey.size())});
  }
  // Pays `value`, at most one block's miner share, to a script the test
  // holds no key for, and mines it.
  void PayScript(const Bytes& script, uint64_t value) {
    h().MineBlocks(1);
    if (chain().TipHeight() % 100 == 0) h().MineBlocks(1);
    const UTXO coin = h().MinerCoin(chain().TipHeight());
    std::vector<TxOutput> outputs{TxOutput{value, script}};
    if (coin.value > value) outputs.push_back(TxOutput{coin.value - value, h().miner.GetP2PKHScript()});
    std::vector<kit::SpendInput> inputs;
    inputs.push_back({coin, h().miner});
    Apply(h().Mine({kit::SignedSpend(inputs, outputs)}));
  }
  std::vector<std::string> Ids() { return PooledIds(); }

  // Everything a refused call must leave as it was.
  std::string Everything() {
    std::string s = World();
    {
      std::lock_guard lock(staking_.mutex_);
      std::vector<std::string> rows;
      for (const auto& [a, list] : staking_.stakes_)
        for (const auto& r : list)
          rows.push_back(a + ":" + std::to_string(r.amount) + ":" + std::to_string(r.lock_height) + ":" +
                         std::to_string(r.unlock_height) + ":" + std::to_string(r.active));
      std::sort(rows.begin(), rows.end());
      for (const auto& r : rows) s += "|s" + r;
      s += "|u" + std::to_string(staking_.unstakes_.size()) + "|t" + std::to_string(staking_.total_staked_);
    }
    {
      std::lock_guard lock(registry_.mutex_);
      for (const auto& [k, v] : registry_.validators_) s += "|v" + k + std::to_string(v.active);
      for (const auto& [h, list] : registry_.endorsements_)
        for (const auto& e : list) s += "|e" + std::to_string(h) + e.pubkey_hex + std::to_string(e.reward_paid);
    }
    s += "|r" + std::to_string(relayed_.size());
    return s;
  }
  std::string UnstakeTimes() {
    std::lock_guard lock(rpc_.unstake_mutex_);
    std::vector<std::string> rows;
    for (const auto& [a, t] : rpc_.last_unstake_) rows.push_back(a + "=" + std::to_string(t));
    std::sort(rows.begin(), rows.end());
    std::string s;
    for (const auto& r : rows) s += r + ";";
    return s;
  }

  StakingLedger staking_;
  ValidatorRegistry registry_;
  int64_t now_ms_ = 1'760'000'000'000;
};

}  // namespace murn::rpctest
