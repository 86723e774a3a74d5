// A regression-test chain with a pool, a token ledger and the RPC service
// wired as the node wires them, plus helpers to fund keys and to mine the
// pool the way the node's commit feeds the ledger.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "chain/mempool.h"
#include "core/address.h"
#include "core/hex.h"
#include "kit/chain_fixture.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "ledgers/token_ledger.h"
#include "rpc/rpc_server.h"
#include "rpc_call_kit.h"

namespace murn::rpctest {

using rpc_kit::Err;
using rpc_kit::Ok;
using rpc_kit::Q;
inline std::string KeyHex(const RealKeyPair& k) { return BytesToHex(k.privkey.data(), k.privkey.size()); }

class TokenRpcFixture : public kit::ChainFixture {
 protected:
  void SetUp() override {
    kit::ChainFixture::SetUp();
    rpc_.chain_ = &chain();
    rpc_.mempool_ = &pool_;
    rpc_.tokens_ = &tokens_;
    rpc_.relay_tx_ = [this](const Transaction& tx) { relayed_.push_back(tx); };
  }

  std::string Call(const std::string& method, const std::string& params = "") {
    return rpc_kit::Call(rpc_, method, params);
  }

  // Pays `values` to `key` from fresh coinbases of the kit miner, at most
  // 200 outputs per transaction, and mines the payments.
  void Fund(const RealKeyPair& key, const std::vector<uint64_t>& values) {
    for (size_t at = 0; at < values.size(); at += 200) {
      const std::vector<uint64_t> part(values.begin() + static_cast<std::ptrdiff_t>(at),
                                       values.begin() + static_cast<std::ptrdiff_t>(std::min(values.size(), at + 200)));
      uint64_t need = 0;
      for (uint64_t v : part) need += v;
      std::vector<kit::SpendInput> inputs;
      uint64_t have = 0;
      while (have < need) {
        h().MineBlocks(1);
        // A hundredth block pays the vault alone.
        if (chain().TipHeight() % 100 == 0) h().MineBlocks(1);
        const UTXO coin = h().MinerCoin(chain().TipHeight());
        have += coin.value;
        inputs.push_back({coin, h().miner});
      }
      std::vector<TxOutput> outputs;
      for (uint64_t v : part) outputs.push_back(kit::PayTo(key, v));
      if (have > need) outputs.push_back(TxOutput{have - need, h().miner.GetP2PKHScript()});
      Apply(h().Mine({kit::SignedSpend(inputs, outputs)}));
    }
  }

  // Mines every pooled transaction and feeds the block to the ledger.
  Block MinePool() {
    const Block block = h().Mine(pool_.GetBlockTransactions(MEMPOOL_MAX_ENTRIES, MEMPOOL_MAX_TX_BYTES));
    Apply(block);
    return block;
  }
  virtual void Apply(const Block& block) {
    tokens_.ProcessBlock(block);
    pool_.RemoveStale(chain());
  }

  std::vector<std::string> PooledIds() {
    std::lock_guard<std::mutex> lock(pool_.mutex_);
    std::vector<std::string> ids;
    for (const auto& [id, e] : pool_.entries_) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }
  // Chain, pool and ledger in one text, for "nothing changed" checks.
  std::string World() {
    std::string s = kit::StateDigest(chain());
    for (const auto& id : PooledIds()) s += "|" + id;
    std::lock_guard<std::mutex> lock(tokens_.mutex_);
    std::vector<std::string> balances;
    for (const auto& [k, v] : tokens_.balances_) balances.push_back(k + "=" + std::to_string(v));
    std::sort(balances.begin(), balances.end());
    for (const auto& b : balances) s += "|" + b;
    for (const auto& [k, v] : tokens_.supply_) s += "|" + k + "#" + std::to_string(v);
    s += "|h" + std::to_string(tokens_.history_.size());
    return s;
  }

  const RealKeyPair issuer_ = kit::TestKey(31, false);
  Mempool pool_;
  OnChainTokenLedger tokens_{issuer_.address};
  RpcServer rpc_{nullptr, nullptr, nullptr};
  std::vector<Transaction> relayed_;
};

}  // namespace murn::rpctest
