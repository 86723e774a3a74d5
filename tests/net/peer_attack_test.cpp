// Relay under attack: a flood of badly signed transactions, the faults that
// ban a transaction's sender, a peer that stops reading while broadcasts go
// on, and requests past the answer caps.
#include <algorithm>
#include <cstdio>
#include <memory>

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

// Eight connections from one address flood distinct bad copies: the first
// refusal bans the address and ends all eight, so none forces more than
// one transaction's checks; an honest spend is relayed meanwhile.
TEST(PeerAttack, SignatureFloodEndsEachConnectionAfterOneTransaction) {
  TestPeer node(false);
  ASSERT_TRUE(node.server->Start());
  node.h.MineBlocks(2);
  const WideSpend wide = MakeWideSpend(node);
  const UTXO honest_coin = node.h.MinerCoin(2);
  const Transaction honest =
      kit::SignedSpend({{honest_coin, node.h.miner}}, {kit::PayTo(kit::TestKey(5), honest_coin.value - 1'000)});

  constexpr int kConnections = 8;
  constexpr int kCopiesEach = 20;
  std::vector<std::unique_ptr<Probe>> flooders;
  for (int i = 0; i < kConnections; ++i) flooders.push_back(std::make_unique<Probe>(node.Port(), "127.0.0.2"));
  Probe sender(node.Port(), "127.0.0.3"), watcher(node.Port(), "127.0.0.4");
  for (auto& f : flooders) f->Fence();
  sender.Fence();
  watcher.Fence();
  const uint64_t checks_before = node.pool.SignatureChecks();

  testing::internal::CaptureStdout();
  for (int k = 0; k < kCopiesEach; ++k) {
    for (int i = 0; i < kConnections; ++i) {
      flooders[i]->Send("tx", wide.Variant(static_cast<uint8_t>(1 + i * kCopiesEach + k)).Serialize());
    }
  }
  sender.Send("tx", honest.Serialize());
  EXPECT_TRUE(watcher.Await("inv", 5s).has_value());
  for (int i = 0; i < kConnections; ++i) EXPECT_TRUE(flooders[i]->SeesClose()) << i;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  [DoS] Banned peer 127.0.0.2 for 1 hour\n");
  // Their loops have ended, with any check they were in.
  ASSERT_TRUE(WaitFor([&] { return NodeServerTestAccess(*node.server).InboundCount() == 2; }));

  const uint64_t checks = node.pool.SignatureChecks() - checks_before - 1;  // the honest spend's one
  std::printf("[flood] %d connections: %llu signature checks\n", kConnections,
              static_cast<unsigned long long>(checks));
  EXPECT_GE(checks, MAX_TX_INPUTS);
  EXPECT_LE(checks, uint64_t{kConnections} * MAX_TX_INPUTS);
  EXPECT_TRUE(node.server->IsBanned("127.0.0.2"));
  EXPECT_FALSE(node.server->IsBanned("127.0.0.3"));
  EXPECT_TRUE(node.pool.Has(HashToHex(honest.GetTxID())));
  EXPECT_TRUE(sender.Ok() && watcher.Ok());

  // 127.0.0.1 is never banned: the connection ends, the next one is served.
  Probe local(node.Port(), "127.0.0.1");
  local.Fence();
  const uint64_t local_before = node.pool.SignatureChecks();
  for (int k = 0; k < 5; ++k) local.Send("tx", wide.Variant(static_cast<uint8_t>(200 + k)).Serialize());
  EXPECT_TRUE(local.SeesClose());
  EXPECT_EQ(node.pool.SignatureChecks() - local_before, MAX_TX_INPUTS);
  EXPECT_FALSE(node.server->IsBanned("127.0.0.1"));
  Probe again(node.Port(), "127.0.0.1");
  again.Fence();
  EXPECT_TRUE(again.Ok());
}

// What no honest relay produces ends its sender at once; what an honest
// relay can pass on (policy, fees, unknown inputs) costs nothing.
TEST(PeerAttack, OnlyConsensusFaultsOfATransactionBanItsSender) {
  TestPeer node;
  node.h.MineBlocks(2);
  const kit::SpendInput coin{node.h.MinerCoin(1), node.h.miner};
  const auto spend = [&](uint64_t fee) {
    return kit::SignedSpend({coin}, {kit::PayTo(kit::TestKey(5), coin.coin.value - fee)});
  };
  struct Case {
    std::string name;
    Transaction tx;
    bool bans;
  };
  std::vector<Case> cases;
  for (const auto& f : kit::ScriptSigFaultCases()) {
    Transaction tx = spend(1'000);
    kit::SpoilScriptSig(tx, 0, f.fault, coin);
    // Valid spends that policy refuses are what an older relay may pass on.
    cases.push_back({"unlocking script fault " + std::to_string(static_cast<int>(f.fault)), tx, !f.valid});
  }
  Transaction long_script = spend(1'000);
  long_script.outputs.push_back(TxOutput{1, Bytes(256, 0x51)});
  long_script.InvalidateTxID();
  cases.push_back({"output script of 256 bytes", long_script, true});
  cases.push_back({"zero fee", spend(0), false});
  Transaction unknown = spend(1'000);
  unknown.inputs[0].prev_txid[0] ^= 1;
  kit::SignAll(unknown, {coin});
  cases.push_back({"unknown input", unknown, false});

  int address = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string from = "127.0.0." + std::to_string(address++);
    Probe p(node.Port(), from);
    p.Fence();
    p.Send("tx", c.tx.Serialize());
    if (c.bans) {
      EXPECT_TRUE(p.SeesClose());
      EXPECT_TRUE(node.server->IsBanned(from));
    } else {
      p.Fence();
      EXPECT_TRUE(p.Ok());
      EXPECT_FALSE(node.server->IsBanned(from));
      EXPECT_EQ(node.server->ViolationCount(from), 0u);
    }
    EXPECT_EQ(node.pool.EntryCount(), 0u);
  }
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
