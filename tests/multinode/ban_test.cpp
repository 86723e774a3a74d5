// Misbehaviour bans on a real node: a flood of oversized inventory lists
// from one loopback address bans that address only, and never 127.0.0.1;
// one badly signed transaction bans its sender's address at once.
#include <gtest/gtest.h>

#include "core/hex.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "scenario.h"

namespace murn::kit {
namespace {

// 5,000 "inv" frames whose count field says 1,001 items: one violation each.
Bytes InvFlood(uint32_t magic) {
  const Bytes one = FrameBytes(magic, "inv", Bytes{0xe9, 0x03});
  Bytes all;
  all.reserve(one.size() * 5'000);
  for (int i = 0; i < 5'000; ++i) all.insert(all.end(), one.begin(), one.end());
  return all;
}

TEST(MultiNodeBan, AFloodBansItsAddressButNotLoopbackOne) {
  NodeProcess a("A");
  ASSERT_TRUE(StartNode(a));
  PeerProbe probe;
  const Bytes flood = InvFlood(probe.options().magic);

  auto from2 = Attach(probe, a, "127.0.0.2");
  ASSERT_TRUE(from2);
  const size_t mark = a.LineCount();
  ASSERT_TRUE(probe.SendRaw(*from2, flood));
  auto at = a.WaitForLine("[DoS] Banned peer 127.0.0.2", 30s, mark);
  ASSERT_TRUE(at);
  EXPECT_EQ(a.Lines(*at).front().text, "  [DoS] Banned peer 127.0.0.2 for 1 hour");
  EXPECT_TRUE(probe.WaitClosed(*from2));

  // The banned address is refused before a single frame; another is served.
  auto again = probe.Connect(a.p2p_port(), "127.0.0.2");
  if (again) {
    EXPECT_TRUE(probe.WaitClosed(*again, 10s));
    EXPECT_EQ(probe.Count(*again), 0u);
  }
  auto from3 = probe.Connect(a.p2p_port(), "127.0.0.3");
  ASSERT_TRUE(from3);
  EXPECT_TRUE(probe.WaitCount(*from3, "version", 1));

  // The same flood from 127.0.0.1 is only dropped.
  auto local = Attach(probe, a);
  ASSERT_TRUE(local);
  ASSERT_TRUE(probe.SendRaw(*local, flood));
  // Past the second the flood filled, a ping is answered again.
  std::this_thread::sleep_for(2s);
  bool answered = false;
  for (int i = 0; i < 5 && !answered; ++i) {
    ASSERT_TRUE(probe.Send(*local, "ping", Bytes(8, 0x11)));
    answered = probe.WaitCount(*local, "pong", 1, 2s);
  }
  EXPECT_TRUE(answered);
  EXPECT_FALSE(probe.Closed(*local));
  EXPECT_EQ(a.CountLines("Banned peer 127.0.0.1"), 0u);
}

// A 255-input spend whose last signature has 4 bytes of R changed, a new
// id for each copy: eight connections from 127.0.0.2 flood copies, and the
// first refusal bans the address and ends all eight; an honest spend from
// another address still reaches a third. From 127.0.0.1, which is never
// banned, the connection ends and the next one is served.
TEST(MultiNodeBan, ABadSignatureEndsEveryConnectionOfItsAddress) {
  PeerProbe probe;
  probe.ExtendBy(2);
  const RealKeyPair key = TestKey(7);
  const Transaction fan = probe.SpendCoinbase(1, std::vector<RealKeyPair>(MAX_TX_INPUTS, key), 1'000);
  BlockPlan plan;
  plan.txs = {fan};
  probe.Extend(plan);
  std::vector<SpendInput> coins;
  for (uint32_t i = 0; i < MAX_TX_INPUTS; ++i) coins.push_back({CoinOf(fan, i, 3), key});
  const Transaction wide = SignedSpend(coins, {PayTo(TestKey(8), fan.outputs[0].value * 200)});
  const auto spoiled = [&](uint32_t k) {
    Transaction v = wide;
    Bytes& sig = v.inputs.back().script_sig;
    for (int b = 0; b < 4; ++b) sig[8 + b] ^= static_cast<uint8_t>(k >> (8 * b));  // within R; k > 0
    v.InvalidateTxID();
    return v.Serialize();
  };
  const Transaction honest = probe.SpendCoinbase(2, {TestKey(5)}, 1'000);

  NodeProcess a("A");
  ASSERT_TRUE(StartNode(a));
  auto source = Attach(probe, a);
  ASSERT_TRUE(source);
  ASSERT_TRUE(ReachesTip(a, 3, probe.TipHashHex()));
  ASSERT_TRUE(a.WaitForLine("[IBD complete]"));

  std::vector<PeerProbe::LinkId> flood;
  for (int i = 0; i < 8; ++i) {
    auto l = Attach(probe, a, "127.0.0.2");
    ASSERT_TRUE(l) << i;
    flood.push_back(*l);
  }
  auto sender = Attach(probe, a, "127.0.0.3");
  auto watcher = Attach(probe, a, "127.0.0.4");
  ASSERT_TRUE(sender && watcher);
  const size_t mark = a.LineCount();
  // Within each connection's message allowance of a second.
  uint32_t k = 0;
  for (int round = 0; round < 40; ++round) {
    for (auto l : flood) probe.Send(l, "tx", spoiled(++k));
  }
  ASSERT_TRUE(probe.Send(*sender, "tx", honest.Serialize()));
  for (auto l : flood) EXPECT_TRUE(probe.WaitClosed(l, 10s));
  EXPECT_TRUE(probe.WaitCount(*watcher, "inv", 1, 10s));
  ASSERT_TRUE(a.WaitForLine("[DoS] Banned peer 127.0.0.2", 10s, mark));
  EXPECT_EQ(a.CountLines("[DoS] Banned peer", mark), 1u);
  EXPECT_FALSE(probe.Closed(*sender));
  EXPECT_TRUE(WaitUntil([&] { return a.Rpc("getrawmempool") == "[\"" + HashToHex(honest.GetTxID()) + "\"]"; }, 10s));

  auto local = Attach(probe, a);
  ASSERT_TRUE(local);
  for (int i = 0; i < 5; ++i) probe.Send(*local, "tx", spoiled(++k));
  EXPECT_TRUE(probe.WaitClosed(*local, 10s));
  auto again = Attach(probe, a);
  ASSERT_TRUE(again);
  ASSERT_TRUE(probe.Send(*again, "ping", Bytes(8, 0x22)));
  EXPECT_TRUE(probe.WaitCount(*again, "pong", 1, 10s));
  EXPECT_EQ(a.CountLines("Banned peer 127.0.0.1"), 0u);
}

}  // namespace
}  // namespace murn::kit
