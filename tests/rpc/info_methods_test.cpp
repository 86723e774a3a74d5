// Node, pool and mining information over a regression-test chain: exact
// replies on an empty pool, the fee hint's steps, the emission phases, the
// stand-alone pool window and one address's mining record.
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "chain/chain_test_access.h"
#include "chain/mempool.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "kit/chain_fixture.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/tier_engine.h"
#include "rpc_call_kit.h"
#include "rpc_chain_fixture.h"

namespace murn {
namespace {

using rpc_kit::Call;
using rpc_kit::Field;
using rpc_kit::Ok;

class InfoMethods : public rpc_kit::RpcChainFixture {
 protected:
  // Pool entries for methods that only count them.
  void FillPool(size_t n) {
    std::lock_guard lock(pool_.mutex_);
    while (pool_.entries_.size() < n) {
      const Transaction tx = kit::TokenCarrier("fill " + std::to_string(pool_.entries_.size()));
      MempoolEntry e;
      e.tx = tx;
      e.size = tx.Serialize().size();
      pool_.total_bytes_ += e.size;
      pool_.entries_.emplace(HashToHex(tx.GetTxID()), std::move(e));
    }
  }
};

TEST_F(InfoMethods, FixedRepliesOnAnEmptyPoolAndWithoutPeers) {
  struct Case {
    const char* method;
    const char* result;
  };
  const Case cases[] = {
      {"getmempoolinfo", R"({"size":0,"bytes":0,"maxmempool":52428800,"mempoolminfee":1})"},
      {"getrawmempool", "[]"},
      {"estimatefee", R"({"feerate":0.00001000,"blocks":1,"mempool_txs":0})"},
      {"getnetworkinfo",
       R"({"version":1,"subversion":"/Murn:2.5.43/","protocolversion":1,"connections":0,"relayfee":0.00000001})"},
      {"getpeerinfo", "[]"},
      {"getmurninfo",
       R"({"name":"Murn","ticker":"MURN","version":"2.5.43","max_supply":21000000,"annual_emission":1000000,)"
       R"("block_time_secs":60,"blocks_per_year":525600,"emission_years":21,"tagline":"Murn - Proof of work for all."})"},
      {"flushpools", R"({"error":"flush trigger not wired"})"},
  };
  for (const auto& c : cases) {
    // Parameters change nothing.
    for (const char* params : {"", R"("x", 5, null)"}) EXPECT_EQ(Call(rpc_, c.method, params), Ok(c.result)) << c.method;
  }
}

TEST_F(InfoMethods, PoolFiguresAndHooks) {
  // Two mined blocks give the miner two coins. Spending a different coin in each transaction lets
  // the pool accept both.
  h().MineBlocks(2);
  const Transaction a = kit::SignedSpend({kit::SpendInput{h().MinerCoin(2), h().miner}}, {kit::PayTo(kit::TestKey(2), 1000)});
  const Transaction b = kit::SignedSpend({kit::SpendInput{h().MinerCoin(1), h().miner}}, {kit::PayTo(kit::TestKey(2), 1000)});
  for (const Transaction* tx : {&a, &b}) {
    ASSERT_EQ(pool_.Add(*tx, 0, static_cast<uint32_t>(chain().TipHeight()), chain()), Mempool::Accepted);
  }
  // The bytes figure is the sum of the two serialized sizes, matching how the pool adds up
  // total_bytes_.
  const uint64_t bytes = a.Serialize().size() + b.Serialize().size();
  EXPECT_EQ(Call(rpc_, "getmempoolinfo"),
            Ok(R"({"size":2,"bytes":)" + std::to_string(bytes) + R"(,"maxmempool":52428800,"mempoolminfee":1})"));
  std::string ids;
  // The expected list is built in the pool's own order from GetTxIds, so the test does not assume
  // any ordering.
  for (const auto& id : pool_.GetTxIds()) ids += (ids.empty() ? "" : ",") + rpc_kit::Q(id);
  EXPECT_EQ(Call(rpc_, "getrawmempool"), Ok("[" + ids + "]"));
  EXPECT_NE(ids.find(HashToHex(a.GetTxID())), std::string::npos);
  EXPECT_NE(ids.find(HashToHex(b.GetTxID())), std::string::npos);

  // These hooks replace the server's peer and pool sources. flushpools calls its hook with 0 for
  // the pool part and with another value for the endorse part.
  rpc_.peer_count_ = [] { return uint64_t{3}; };
  rpc_.peer_info_ = [] { return std::string(R"([{"addr":"127.0.0.1:1"}])"); };
  rpc_.pool_info_ = [] { return std::string(R"({"pool":1})"); };
  rpc_.flush_pools_ = [](int which) { return std::string(which == 0 ? "\"p\"" : "\"e\""); };
  EXPECT_EQ(Field(Call(rpc_, "getnetworkinfo"), "connections"), "3");
  EXPECT_EQ(Call(rpc_, "getpeerinfo"), Ok(R"([{"addr":"127.0.0.1:1"}])"));
  EXPECT_EQ(Call(rpc_, "getpoolinfo"), Ok(R"({"pool":1})"));
  EXPECT_EQ(Call(rpc_, "flushpools"), Ok(R"({"pool":"p","endorse":"e"})"));
}

// After an eviction the pool's floor rises and decays; the reply follows it.
TEST_F(InfoMethods, MinimumFeeIsThePoolsCurrentFloor) {
  int64_t now = 1'800'000'000;
  // The pool reads this lambda as its clock, so moving now forward ages the floor without waiting.
  pool_.clock_ = [&now] { return now; };
  {
    std::lock_guard lock(pool_.mutex_);
    pool_.fee_floor_.Raise(1001, now);
  }
  const int64_t raised = now;
  // The floor of 1001 reads 500 after 600 seconds and 1 after 6000 seconds; the reply never goes
  // below 1.
  for (const auto& [after, floor] : {std::pair{0, "1001"}, {600, "500"}, {6000, "1"}}) {
    now = raised + after;
    EXPECT_EQ(Field(Call(rpc_, "getmempoolinfo"), "mempoolminfee"), floor) << after;
  }
}

TEST_F(InfoMethods, FeeRateStepsWithThePoolSize) {
  struct Case {
    size_t pooled;
    const char* rate;
  };
  // The rate steps up at 100, 500 and 2000 entries. The sizes ascend because FillPool never
  // removes entries.
  for (const Case c : {Case{99, "0.00001000"}, Case{100, "0.00002000"}, Case{499, "0.00002000"},
                       Case{500, "0.00005000"}, Case{1999, "0.00005000"}, Case{2000, "0.00010000"}}) {
    FillPool(c.pooled);
    EXPECT_EQ(Call(rpc_, "estimatefee"), Ok(std::string(R"({"feerate":)") + c.rate + R"(,"blocks":1,"mempool_txs":)" +
                                            std::to_string(c.pooled) + "}"));
  }
}

TEST_F(InfoMethods, MiningInfoAcrossTheEmissionPhases) {
  // At one unit below this supply the chain stays in bootstrap; at this supply it turns standard
  // and staking becomes active.
  const uint64_t a = chain().StakingActivationSupply();
  struct Case {
    uint64_t supply;
    const char* phase;
    const char* complete;
    const char* active;
    const char* supply_murn;
    const char* pct;
  };
  const Case cases[] = {
      {0, "bootstrap", "false", "false", "0.00000000", "0.0000"},
      {a - 1, "bootstrap", "false", "false", "49.99999999", "0.0002"},
      {a, "standard", "false", "true", "50.00000000", "0.0002"},
      {MAX_SUPPLY_UNITS, "standard", "true", "true", "21000000.00000000", "100.0000"},
  };
  for (const auto& c : cases) {
    // The issued supply is set directly, with no blocks mined, so blocks stays 0 in every reply.
    ChainTestAccess(chain()).SetIssuedSupply(c.supply);
    EXPECT_EQ(Call(rpc_, "getmininginfo"),
              Ok(std::string(R"({"blocks":0,"phase":")") + c.phase + R"(","emission_complete":)" + c.complete +
                 R"(,"staking_active":)" + c.active +
                 R"(,"block_reward_murn":1.90258751,"winner_pct":50,"pool_pct":20,"vault_pct":20,"endorse_pct":10,)"
                 R"("supply_murn":)" + c.supply_murn + R"(,"supply_pct_mined":)" + c.pct + "}"))
        << c.supply;
  }
}

TEST_F(InfoMethods, StandalonePoolWindow) {
  struct Case {
    uint64_t height;
    const char* result;
  };
  // With a 100-block window, height 250 lies 50 blocks into the window that began at 200. At 300 a
  // new window starts, with 0 blocks counted and 100 left until payout.
  for (const Case c : {
           Case{250, R"({"pool_balance_murn":0.00000000,"window_start_height":200,"blocks_in_window":50,)"
                     R"("blocks_until_payout":50,"window_size":100,"pool_pct":20,"participants":0,)"
                     R"("total_near_misses":0,"entries":[]})"},
           Case{300, R"({"pool_balance_murn":0.00000000,"window_start_height":300,"blocks_in_window":0,)"
                     R"("blocks_until_payout":100,"window_size":100,"pool_pct":20,"participants":0,)"
                     R"("total_near_misses":0,"entries":[]})"}}) {
    ChainTestAccess(chain()).SetTipHeight(c.height);
    EXPECT_EQ(Call(rpc_, "getpoolinfo"), Ok(c.result));
  }
}

TEST_F(InfoMethods, MinerRecord) {
  StakingLedger staking;
  TierEngine tiers(&chain(), &staking);
  rpc_.staking_ = &staking;
  rpc_.tiers_ = &tiers;
  h().MineBlocks(2);
  const std::string miner = h().miner.address;
  const uint64_t balance = chain().GetBalance(h().miner.GetP2PKHScript());
  {
    std::lock_guard lock(staking.mutex_);
    // The stake exceeds the balance by half a coin, and the reply's spendable amount shows
    // 0.00000000.
    staking.stakes_[miner].push_back(StakeRecord{miner, balance + 50'000'000, 1, 100000, true, 1});
  }
  const std::string mined = Call(rpc_, "getminerinfo", rpc_kit::Q(miner));
  // blocks_mined must equal the chain's own count for the hex of the miner's P2PKH script.
  EXPECT_EQ(Field(mined, "blocks_mined"), std::to_string(chain().GetBlocksMined(BytesToHex(h().miner.GetP2PKHScript()))));
  EXPECT_EQ(Field(mined, "spendable_murn"), "0.00000000");
  EXPECT_EQ(Field(mined, "staking_active"), "false");

  const std::string fresh = kit::TestKey(9).address;
  EXPECT_EQ(Call(rpc_, "getminerinfo", rpc_kit::Q(fresh)),
            Ok(R"({"address":")" + fresh +
               R"(","blocks_mined":0,"balance_murn":0.00000000,"staked_murn":0.00000000,"spendable_murn":0.00000000,)"
               R"("tier":0,"tier_name":"Seedling","multiplier":1.00,"staking_active":false})"));
  // An address holding a quote is written escaped.
  EXPECT_EQ(Call(rpc_, "getminerinfo", R"("a\"b")"),
            Ok(R"({"address":"a\"b","blocks_mined":0,"balance_murn":0.00000000,"staked_murn":0.00000000,)"
               R"("spendable_murn":0.00000000,"tier":0,"tier_name":"Seedling","multiplier":1.00,"staking_active":false})"));
  // Without ledgers: the defaults.
  rpc_.staking_ = nullptr;
  // With both ledgers removed, the reply still falls back to the Seedling tier.
  rpc_.tiers_ = nullptr;
  EXPECT_EQ(Field(Call(rpc_, "getminerinfo", rpc_kit::Q(fresh)), "tier_name"), "\"Seedling\"");
}

}  // namespace
}  // namespace murn
