// Relay under attack: a flood of badly signed transactions, a peer that
// stops reading while broadcasts go on, and requests past the answer caps.
#include <algorithm>

#include "core/hex.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "net/node_server_test_access.h"
#include "net/peer_kit.h"

namespace murn::net::peertest {
namespace {

// A 255-input spend whose last signature is bad: every other input checks
// out, so a verifier that starts over for each copy pays 255 checks.
struct WideSpend {
  Transaction tx;
  Transaction Variant(uint8_t k) const {
    Transaction v = tx;
    v.inputs.back().script_sig[11] ^= k;
    v.InvalidateTxID();
    return v;
  }
};

WideSpend MakeWideSpend(TestPeer& node) {
  const RealKeyPair key = kit::TestKey(7);
  const UTXO seed = node.h.MinerCoin(1);
  std::vector<TxOutput> outs;
  for (size_t i = 0; i < MAX_TX_INPUTS; ++i) outs.push_back(kit::PayTo(key, seed.value / 300));
  const Transaction fan = kit::SignedSpend({{seed, node.h.miner}}, outs);
  node.h.Mine({fan});
  std::vector<kit::SpendInput> coins;
  for (uint32_t i = 0; i < MAX_TX_INPUTS; ++i) coins.push_back({kit::CoinOf(fan, i), key});
  WideSpend w{kit::SignedSpend(coins, {kit::PayTo(kit::TestKey(8), seed.value / 300 * 200)})};
  w.tx.inputs.back().script_sig[10] ^= 0x01;
  w.tx.InvalidateTxID();
  return w;
}

TEST(PeerAttack, SignatureFloodCostsOneCheckPerTransactionAndBansItsSender) {
  TestPeer node(false);
  NodeServerTestAccess(*node.server).Tune().violations_before_ban = 25;
  ASSERT_TRUE(node.server->Start());
  node.h.MineBlocks(2);
  const WideSpend wide = MakeWideSpend(node);
  const UTXO honest_coin = node.h.MinerCoin(2);
  const Transaction honest =
      kit::SignedSpend({{honest_coin, node.h.miner}}, {kit::PayTo(kit::TestKey(5), honest_coin.value - 1'000)});

  Probe flooder(node.Port(), "127.0.0.2"), sender(node.Port(), "127.0.0.3"), watcher(node.Port(), "127.0.0.4");
  for (Probe* p : {&flooder, &sender, &watcher}) p->Fence();
  const uint64_t checks_before = node.pool.SignatureChecks();
  PeerManager pm(Magic());

  // Twenty distinct bad copies, each sent three times and announced three
  // times; the honest spend goes in while they are being checked.
  constexpr int kDistinct = 20;
  for (uint8_t k = 1; k <= kDistinct; ++k) {
    const Transaction t = wide.Variant(k);
    for (int r = 0; r < 3; ++r) {
      flooder.Send("tx", t.Serialize());
      flooder.Send(pm.BuildInvMessage({{InvType::TX, t.GetTxID()}}));
    }
  }
  const auto sent_at = SteadyClock::now();
  sender.Send("tx", honest.Serialize());
  ASSERT_TRUE(watcher.Await("inv", 5s).has_value());
  const auto relay = SteadyClock::now() - sent_at;
  std::printf("[flood] honest relay during the flood: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(relay).count()));
  EXPECT_LT(relay, 1s);

  // No repeat was asked for or checked again; each copy cost one violation.
  EXPECT_EQ(CountOf(flooder.Fence(), "getdata"), 0u);
  EXPECT_EQ(node.pool.SignatureChecks() - checks_before, uint64_t{kDistinct} * MAX_TX_INPUTS + 1);  // + honest
  EXPECT_EQ(node.server->ViolationCount("127.0.0.2"), static_cast<uint32_t>(kDistinct));
  EXPECT_TRUE(node.pool.Has(HashToHex(honest.GetTxID())));

  // More of them reach the ban.
  testing::internal::CaptureStdout();
  for (uint8_t k = kDistinct + 1; k <= kDistinct + 5; ++k) flooder.Send("tx", wide.Variant(k).Serialize());
  EXPECT_TRUE(flooder.SeesClose());
  EXPECT_TRUE(node.server->IsBanned("127.0.0.2"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  [DoS] Banned peer 127.0.0.2 for 1 hour\n");
  EXPECT_FALSE(node.server->IsBanned("127.0.0.3"));
}

TEST(PeerAttack, BroadcastsDoNotWaitForAPeerThatStoppedReading) {
  TestPeer node(false);
  NodeServerTestAccess(*node.server).Tune().connection_timing.queue_limit_bytes = 1u << 20;
  NodeServerTestAccess(*node.server).Tune().connection_timing.send_deadline = 30s;
  ASSERT_TRUE(node.server->Start());
  Probe stalled(node.Port(), "127.0.0.2"), reader(node.Port(), "127.0.0.3");
  for (Probe* p : {&stalled, &reader}) p->Fence();
  ASSERT_EQ(node.server->ConnectedPeers(), 2u);

  // The stalled probe reads nothing from here on: its socket buffers fill,
  // then its queue passes the bound.
  stalled.ShrinkReceiveBuffer();
  constexpr int kFrames = 400;
  const P2PMessage big = Msg("block", Bytes(64 * 1024, 0x5a));
  bool all_read = false;
  std::thread reading([&] { all_read = reader.AwaitCount("block", kFrames); });
  std::shared_ptr<Connection> to_reader;
  for (const auto& c : NodeServerTestAccess(*node.server).Connections())
    if (c->host_ == "127.0.0.3") to_reader = c;
  ASSERT_TRUE(to_reader);
  const auto start = SteadyClock::now();
  for (int i = 0; i < kFrames; ++i) {
    // The test keeps pace with the reader, so only the stalled peer's
    // queue grows; the server itself waits on neither.
    ASSERT_TRUE(WaitFor([&] { return to_reader->QueuedBytes() < (256u << 10); }));
    node.server->BroadcastMessage(big, "");
  }
  const auto took = SteadyClock::now() - start;
  EXPECT_LT(took, 10s);  // far below the 30 s a blocked write would hold each
  EXPECT_TRUE(WaitFor([&] { return node.server->ConnectedPeers() == 1; }));
  reading.join();
  EXPECT_TRUE(all_read);
  // The one dropped is the stalled peer.
  EXPECT_TRUE(to_reader->IsOpen());
  const auto left = node.server->GetPeerInfoList();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].ip, "127.0.0.3");
}

TEST(PeerAttack, GetDataAnswersAreCappedAndBudgeted) {
  TestPeer node(false);
  node.h.MineBlocks(5);
  const uint64_t block_bytes = node.h.chain.GetBlock(1).Serialize().size();
  NodeServerTestAccess(*node.server).Tune().serve_bytes_per_minute = 3 * block_bytes;
  ASSERT_TRUE(node.server->Start());
  Probe p(node.Port());
  p.Fence();

  // 600 items: the first 500 are answered, the rest ignored.
  std::vector<InvItem> unknown;
  for (int i = 0; i < 600; ++i) {
    Bytes32 h{};
    h[0] = static_cast<uint8_t>(i);
    h[1] = static_cast<uint8_t>(i >> 8);
    h[2] = 0xee;
    unknown.push_back({InvType::BLOCK, h});
  }
  p.Send(GetData(unknown));
  EXPECT_EQ(CountOf(p.Fence(), "reject"), 500u);

  // Five blocks against a budget of three: the rest wait for the next minute.
  std::vector<InvItem> held;
  for (uint64_t h = 1; h <= 5; ++h) held.push_back({InvType::BLOCK, node.h.chain.GetBlock(h).GetHash()});
  p.Send(GetData(held));
  ASSERT_TRUE(p.AwaitCount("block", 3));
  EXPECT_EQ(CountOf(p.Collect(300ms), "block"), 0u);
  node.h.now += 60;
  EXPECT_TRUE(p.AwaitCount("block", 5));
}

}  // namespace
}  // namespace murn::net::peertest
