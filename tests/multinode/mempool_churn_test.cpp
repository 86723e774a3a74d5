// A full pool on a real node under eviction churn from peers: once a
// newcomer has evicted, the floor stands a whole incremental rate above the
// evicted one, so spends paying a few units more per kB are neither
// admitted nor relayed, while an honest spend at the suggested fee is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <thread>
#include <string>
#include <vector>

#include "chain/fee_floor.h"
#include "chain/mempool.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "scenario.h"

namespace murn::kit {
namespace {

constexpr size_t kFanOuts = 20;  // 20 × 255 coins: the pool's 5,000 and the churn's
constexpr int kSenders = 8;

// The number after "\"name\":" in a JSON object text.
std::string Field(const std::string& json, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const size_t at = json.find(key);
  if (at == std::string::npos) return "";
  const size_t from = at + key.size();
  return json.substr(from, json.find_first_of(",}", from) - from);
}

// A one-input spend of `coin` to a fresh payee, paying `fee`.
Transaction Pay(const SpendInput& coin, uint64_t fee) {
  return SignedSpend({coin}, {PayTo(TestKey(9), coin.coin.value - fee)});
}

// The fee rate the pool computes for a spend: base units per 1000 bytes.
uint64_t RateOf(const Transaction& tx, uint64_t fee) { return fee * 1000 / tx.Serialize().size(); }

TEST(MultiNodeMempoolChurn, EvictionChurnStopsAfterItsFirstRound) {
  PeerProbe probe;
  probe.ExtendBy(kFanOuts);
  const RealKeyPair key = TestKey(4);
  BlockPlan plan;
  for (uint64_t h = 1; h <= kFanOuts; ++h) {
    plan.txs.push_back(probe.SpendCoinbase(h, std::vector<RealKeyPair>(MAX_TX_OUTPUTS, key), 1'000));
  }
  probe.Extend(plan);
  std::vector<SpendInput> coins;
  for (const Transaction& fan : plan.txs) {
    for (uint32_t i = 0; i < fan.outputs.size(); ++i) coins.push_back({CoinOf(fan, i, kFanOuts + 1), key});
  }
  ASSERT_GT(coins.size(), MEMPOOL_MAX_ENTRIES + 20);

  NodeProcess a("A");
  ASSERT_TRUE(StartNode(a));
  auto source = Attach(probe, a);
  ASSERT_TRUE(source);
  ASSERT_TRUE(ReachesTip(a, kFanOuts + 1, probe.TipHashHex()));

  // The pool filled with spends paying 1 unit each, from eight addresses,
  // each below its per-second message allowance.
  std::vector<PeerProbe::LinkId> senders;
  for (int i = 0; i < kSenders; ++i) {
    auto l = Attach(probe, a, "127.0.0." + std::to_string(2 + i));
    ASSERT_TRUE(l);
    senders.push_back(*l);
  }
  auto watcher = Attach(probe, a, "127.0.0.20");
  ASSERT_TRUE(watcher);
  uint64_t pooled_rate = UINT64_MAX;
  for (size_t i = 0; i < MEMPOOL_MAX_ENTRIES; ++i) {
    const Transaction tx = Pay(coins[i], 1);
    pooled_rate = std::min(pooled_rate, RateOf(tx, 1));
    ASSERT_TRUE(probe.Send(senders[i % kSenders], "tx", tx.Serialize()));
    // The first one is pooled first, so it is the first to be evicted.
    if (i == 0) {
      ASSERT_TRUE(probe.WaitCount(*watcher, "inv", 1, 10s));
    }
    if (i % (kSenders * 200) == kSenders * 200 - 1) std::this_thread::sleep_for(1100ms);
  }
  ASSERT_TRUE(probe.WaitCount(*watcher, "inv", MEMPOOL_MAX_ENTRIES, 60s)) << probe.Count(*watcher, "inv");
  ASSERT_EQ(Field(a.Rpc("getmempoolinfo").value_or(""), "size"), std::to_string(MEMPOOL_MAX_ENTRIES));

  // Newcomers at 1, 5 and 50 units per kB above the pooled rate, on fresh
  // coins and on the coins the evictions free: the first one evicts, the
  // rest are refused below the raised floor.
  size_t next = MEMPOOL_MAX_ENTRIES;
  std::vector<Transaction> churn;
  for (uint64_t above : {1, 5, 50, 1, 5, 50}) {
    const SpendInput& coin = coins[next++];
    const uint64_t size = Pay(coin, 1).Serialize().size();
    const uint64_t fee = ((pooled_rate + above) * size + 999) / 1000;
    churn.push_back(Pay(coin, fee));
  }
  for (uint64_t fee : {2, 3, 11}) churn.push_back(Pay(coins[0], fee));  // the first evicted coin again
  for (const Transaction& tx : churn) ASSERT_TRUE(probe.Send(senders[0], "tx", tx.Serialize()));
  ASSERT_TRUE(probe.Send(senders[0], "ping", Bytes(8, 0x31)));
  ASSERT_TRUE(probe.WaitCount(senders[0], "pong", 1, 30s));
  std::this_thread::sleep_for(500ms);  // the one admitted newcomer's announcement
  EXPECT_EQ(probe.Count(*watcher, "inv"), MEMPOOL_MAX_ENTRIES + 1);
  const std::string info = a.Rpc("getmempoolinfo").value_or("");
  EXPECT_EQ(Field(info, "size"), std::to_string(MEMPOOL_MAX_ENTRIES));
  // Raised to the evicted rate plus the incremental rate, decaying since by
  // a fraction of a unit per second.
  const uint64_t floor = std::stoull("0" + Field(info, "mempoolminfee"));
  EXPECT_LE(floor, pooled_rate + INCREMENTAL_RELAY_FEE_RATE) << info;
  EXPECT_GE(floor, pooled_rate + INCREMENTAL_RELAY_FEE_RATE - 20) << info;

  // An honest spend at the fee rate the node suggests (coins per kB).
  const std::string feerate = Field(a.Rpc("estimatefee").value_or(""), "feerate");
  ASSERT_FALSE(feerate.empty());
  const auto suggested = static_cast<uint64_t>(std::stod(feerate) * 1e8 + 0.5);
  EXPECT_GE(suggested, INCREMENTAL_RELAY_FEE_RATE);
  const SpendInput& coin = coins[next++];
  const uint64_t size = Pay(coin, 1).Serialize().size();
  const Transaction honest = Pay(coin, (suggested * size + 999) / 1000);
  ASSERT_TRUE(probe.Send(senders[1], "tx", honest.Serialize()));
  EXPECT_TRUE(probe.WaitCount(*watcher, "inv", MEMPOOL_MAX_ENTRIES + 2, 10s));
  std::printf("[churn] pooled rate %llu, floor after the first eviction %llu, honest at %llu per kB\n",
              static_cast<unsigned long long>(pooled_rate), static_cast<unsigned long long>(floor),
              static_cast<unsigned long long>(suggested));
}

}  // namespace
}  // namespace murn::kit
