// Relay through the peer loop: "inv"/"getdata", transactions, addresses,
// the mining messages in a cycle of servers, and the misbehaviour ban.
#include "core/hex.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "net/node_server_test_access.h"
#include "net/peer_kit.h"

namespace murn::net::peertest {
namespace {

// Returns the items of an inv-shaped payload, or an empty list when it does not parse, so a wrong
// frame fails the comparison instead of dereferencing an empty optional.
std::vector<InvItem> Items(const P2PMessage& m) {
  auto inv = ParseInvList(m.payload);
  return inv ? inv->items : std::vector<InvItem>{};
}

// Five announced items cover each case the server tells apart: a block it has no record of
// (fresh), its tip, a side-branch block, a block it has marked invalid, and a transaction id. The
// test checks which of them are requested with getdata before and after SetSynced(true).
TEST(PeerRelay, InvAsksOnlyForUnregisteredBlocksOnceSynced) {
  TestPeer node;
  node.h.MineBlocks(3);
  kit::BlockPlan side_plan;
  // Built on the height-2 block, so it forks below the height-3 tip; Accept must take it so the
  // server has it on record.
  side_plan.parent = node.h.chain.GetBlock(2).GetHash();
  side_plan.tag = "side";
  const Block side = node.h.Make(side_plan);
  ASSERT_TRUE(node.h.Accept(side).accepted);
  kit::BlockPlan greedy;
  // One unit above MAX_COINBASE_UNITS, so the block is refused when the probe sends it and its
  // hash lands in the server's invalid set.
  greedy.coinbase_value = MAX_COINBASE_UNITS + 1;
  const Block bad = node.h.Make(greedy);
  // Made but never handed to the chain, so it is the one block hash the server has no record of.
  const Block fresh = node.h.Make();
  Bytes32 tx_id;
  tx_id.fill(0x77);

  Probe p(node.Port());
  p.Send(BlockMsg(bad));  // now marked invalid
  // Fence waits for the pong, which the server sends only after handling the block, so the
  // invalid-block check below cannot race the peer loop.
  p.Fence();
  ASSERT_TRUE(node.server->IsInvalidBlock(bad.GetHash()));
  PeerManager pm(Magic());
  const std::vector<InvItem> announced{{InvType::BLOCK, fresh.GetHash()},
                                       {InvType::BLOCK, node.TipHash()},
                                       {InvType::BLOCK, side.GetHash()},
                                       {InvType::BLOCK, bad.GetHash()},
                                       {InvType::TX, tx_id}};
  P2PMessage odd = pm.BuildInvMessage({{InvType::BLOCK, fresh.GetHash()}});
  odd.payload[2] = 7;  // an item type nobody knows

  // Downloading: blocks are not asked for, transactions are.
  p.Send(pm.BuildInvMessage(announced));
  // Fence leaves out the loop's own version, ping and getblocks frames, so frames[0] is the
  // getdata itself.
  auto frames = p.Fence();
  ASSERT_EQ(CountOf(frames, "getdata"), 1u);
  EXPECT_EQ(Items(frames[0]), (std::vector<InvItem>{{InvType::TX, tx_id}}));

  // From here blocks are requested too, but only unknown ones: the tip, the side block and the
  // invalid block are skipped, and the item of unknown type in the odd inv adds no request.
  node.server->SetSynced(true);
  p.Send(pm.BuildInvMessage(announced));
  p.Send(odd);
  frames = p.Fence();
  ASSERT_EQ(CountOf(frames, "getdata"), 1u);
  // Fresh and the transaction come back in a single getdata, in announcement order, with nothing
  // added for the odd inv sent after them.
  EXPECT_EQ(Items(frames[0]), (std::vector<InvItem>{{InvType::BLOCK, fresh.GetHash()}, {InvType::TX, tx_id}}));

  // 1,001 items are a violation; a payload of one byte is ignored.
  const uint32_t before = node.server->ViolationCount("127.0.0.2");
  p.Send("inv", Bytes{0xe9, 0x03});
  p.Send("getdata", Bytes{0xe9, 0x03});
  p.Send("inv", Bytes{0x01});
  EXPECT_TRUE(p.Fence().empty());
  // Measured from before, so whatever the earlier frames recorded does not enter it: the oversized
  // inv and getdata cost one violation each and the one-byte inv none.
  EXPECT_EQ(node.server->ViolationCount("127.0.0.2") - before, 2u);

  // "getdata": a held block, an unknown one ("reject"), an unknown transaction (nothing).
  p.Send(GetData({{InvType::BLOCK, node.TipHash()}, {InvType::BLOCK, fresh.GetHash()}, {InvType::TX, tx_id}}));
  // Replies follow request order: the tip as a block, then one reject for fresh; the unknown
  // transaction gets nothing, which is why there are exactly two frames.
  frames = p.Fence();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].command, "block");
  EXPECT_EQ(frames[0].payload, node.h.chain.Tip().Serialize());
  EXPECT_EQ(frames[1].command, "reject");
  EXPECT_TRUE(frames[1].payload.empty());
}

// Declared before node, so it is destroyed after the server whose on_tx hook increments it.
TEST(PeerRelay, TransactionsReachEachOtherPeerOnce) {
  std::atomic<int> admitted{0};
  TestPeer node;
  node.h.MineBlocks(2);
  NodeServerTestAccess(*node.server).Hooks().on_tx = [&](const Transaction&, const std::string&) { ++admitted; };
  Probe sender(node.Port()), b(node.Port(), "127.0.0.3"), c(node.Port(), "127.0.0.4");
  for (Probe* p : {&sender, &b, &c}) p->Fence();  // all three in the table

  const UTXO coin = node.h.MinerCoin(1);
  const Transaction tx = kit::SignedSpend({{coin, node.h.miner}}, {kit::PayTo(kit::TestKey(5), coin.value - 1'000)});
  sender.Send("tx", tx.Serialize());
  // The sender gets no inv for its own transaction; Collect then waits a fixed span for b and c
  // because their relay is not ordered with the sender's fence.
  EXPECT_EQ(CountOf(sender.Fence(), "inv"), 0u);
  for (Probe* p : {&b, &c}) {
    auto frames = p->Collect(300ms);
    ASSERT_EQ(CountOf(frames, "inv"), 1u);
    EXPECT_EQ(Items(frames[0]), (std::vector<InvItem>{{InvType::TX, tx.GetTxID()}}));
  }
  EXPECT_TRUE(node.pool.Has(HashToHex(tx.GetTxID())));
  EXPECT_EQ(admitted.load(), 1);

  // Refusals and invalid shapes are dropped without a violation.
  Transaction no_outputs = tx;
  no_outputs.outputs.clear();
  Transaction spends_nothing = kit::SignedSpend({{kit::CoinOf(tx, 0), kit::TestKey(6)}}, {kit::PayTo(kit::TestKey(5), 10)});
  // A resend of the admitted transaction, one with no outputs, one spending tx's first output with
  // key 6 though that output pays key 5, and a token carrier: all are dropped and none counts as a
  // violation.
  for (const Transaction& t : {tx, no_outputs, spends_nothing, kit::TokenCarrier("mint:WBTC:1")}) {
    sender.Send("tx", t.Serialize());
  }
  sender.Fence();
  EXPECT_EQ(node.server->ViolationCount("127.0.0.2"), 0u);
  // Empty and undecodable ones are violations.
  sender.Send("tx");
  sender.Send("tx", Bytes{1, 0, 0});
  sender.Fence();
  EXPECT_EQ(node.server->ViolationCount("127.0.0.2"), 2u);
  EXPECT_EQ(admitted.load(), 1);
  for (Probe* p : {&b, &c}) EXPECT_EQ(CountOf(p->Fence(), "inv"), 0u);

  // "mempool" lists it; "getdata" fetches it.
  b.Send("mempool");
  auto frames = b.Fence();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(Items(frames[0]), (std::vector<InvItem>{{InvType::TX, tx.GetTxID()}}));
  b.Send(GetData({{InvType::TX, tx.GetTxID()}}));
  frames = b.Fence();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].command, "tx");
  EXPECT_EQ(frames[0].payload, tx.Serialize());
}

TEST(PeerRelay, AddressesAreRememberedAndDialledWithinLimits) {
  TestPeer node;
  TestPeer target;
  Probe p(node.Port());
  // "mempool" on an empty pool: no answer.
  p.Send("mempool");
  EXPECT_TRUE(p.Fence().empty());

  // Forty-five addresses are known, but getaddr answers with thirty: one leading byte plus six per
  // entry, 181 bytes.
  for (int i = 0; i < 45; ++i) node.server->AddKnownPeer("10.0.0." + std::to_string(i + 1), 8333);
  p.Send("getaddr");
  auto frames = p.Fence();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].payload.size(), 1u + 30 * 6);
  EXPECT_EQ(ParseAddrList(frames[0].payload).size(), 30u);

  // One connected entry, one banned, one new: only the new one is dialled.
  const uint16_t tp = target.Port();
  ASSERT_TRUE(node.server->ConnectTo("127.0.0.1", tp));
  ASSERT_TRUE(WaitFor([&] { return target.server->ConnectedPeers() == 1; }));
  testing::internal::CaptureStdout();
  for (int i = 0; i < 5'000; ++i) node.server->RecordViolation("127.0.0.5");
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(node.server->IsBanned("127.0.0.5"));
  P2PMessage addr = PeerManager(Magic()).BuildAddrMessage({{"127.0.0.1", tp}, {"127.0.0.5", tp}, {"127.0.0.6", tp}});
  p.Send(addr);
  p.Fence();
  ASSERT_TRUE(WaitFor([&] { return target.server->ConnectedPeers() == 2; }));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(target.server->ConnectedPeers(), 2u);
  bool dialled_six = false;
  for (const auto& info : node.server->GetPeerInfoList()) dialled_six |= info.id == "127.0.0.6:" + std::to_string(tp);
  EXPECT_TRUE(dialled_six);
  auto known = node.server->KnownPeers(1'000);
  bool remembered_banned = false;
  // The banned address is still stored in the known-peer table, even though it was not dialled.
  for (const auto& [ip, port] : known) remembered_banned |= ip == "127.0.0.5" && port == tp;
  EXPECT_TRUE(remembered_banned);
}

TEST(PeerRelay, MiningMessagesCrossATriangleOnce) {
  // Declared first: the servers, and their callbacks, go before the counters.
  std::atomic<int> solutions[3] = {0, 0, 0}, shares[3] = {0, 0, 0};
  TestPeer a, b, c;
  TestPeer* nodes[3] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) {
    NodeServer::Hooks& hooks = NodeServerTestAccess(*nodes[i]->server).Hooks();
    hooks.on_solution = [&solutions, i](uint64_t, const Bytes32&, uint32_t, const Bytes&, const std::string&) {
      ++solutions[i];
    };
    hooks.on_comine = [&shares, i](uint64_t, const Bytes32&, uint32_t, const Bytes32&, const Bytes&,
                                   const std::string&) { ++shares[i]; };
  }
  // The three dials form a ring, so each server ends up with one outbound and one inbound peer.
  ASSERT_TRUE(a.server->ConnectTo("127.0.0.1", b.Port()));
  ASSERT_TRUE(b.server->ConnectTo("127.0.0.1", c.Port()));
  ASSERT_TRUE(c.server->ConnectTo("127.0.0.1", a.Port()));
  for (TestPeer* n : nodes) ASSERT_TRUE(WaitFor([n] { return n->server->ConnectedPeers() == 2; }));
  Probe at_a(a.Port()), at_b(b.Port(), "127.0.0.3"), at_c(c.Port(), "127.0.0.4");
  for (Probe* p : {&at_a, &at_b, &at_c}) p->Fence();

  PeerManager pm(Magic());
  Bytes32 prev;
  prev.fill(5);
  const Bytes script{0x76, 0xa9};
  // One solution and one share enter at a; although the ring carries each back toward its origin,
  // every probe sees each once and every node's hooks fire once.
  at_a.Send(pm.BuildSolutionMessage(prev, 7, 1, script));
  at_a.Send(pm.BuildCOMineMessage(prev, 7, 2, prev, script));
  for (Probe* p : {&at_b, &at_c}) {
    auto frames = p->Collect(1500ms);
    EXPECT_EQ(CountOf(frames, "solution"), 1u);
    EXPECT_EQ(CountOf(frames, "comine"), 1u);
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(solutions[i].load(), 1) << i;
    EXPECT_EQ(shares[i].load(), 1) << i;
  }
  // The same again, and a malformed one: nothing is taken or passed on.
  at_a.Send(pm.BuildSolutionMessage(prev, 7, 1, script));
  at_a.Send("solution", Bytes(45, 0));  // script length 0
  at_a.Fence();
  for (Probe* p : {&at_b, &at_c}) EXPECT_EQ(CountOf(p->Collect(500ms), "solution"), 0u);
  EXPECT_EQ(solutions[0].load(), 1);

  // The node's own solution is not taken back when it returns.
  a.server->BroadcastMessage(pm.BuildSolutionMessage(prev, 8, 3, script), "");
  for (Probe* p : {&at_b, &at_c}) EXPECT_EQ(CountOf(p->Collect(1000ms), "solution"), 1u);
  EXPECT_EQ(solutions[0].load(), 1);
  EXPECT_EQ(solutions[1].load(), 2);
  EXPECT_EQ(solutions[2].load(), 2);
  EXPECT_GT(a.server->SeenStats().repeats, 0u);
  EXPECT_EQ(a.server->SeenStats().entries, 3u);
}

TEST(PeerRelay, FloodBansOtherAddressesButNotTheLocalOne) {
  TestPeer node;
  const P2PMessage flood = Msg("inv", Bytes{0xe9, 0x03});
  testing::internal::CaptureStdout();
  {
    Probe p(node.Port());
    ASSERT_TRUE(p.Await("version").has_value());
    // Stops early once the connection is no longer open; the ban at 5,000 violations closes it.
    for (int i = 0; i < 5'000 && p.Ok(); ++i) p.Send(flood);
    EXPECT_TRUE(p.SeesClose());
  }
  EXPECT_TRUE(node.server->IsBanned("127.0.0.2"));
  {
    Probe again(node.Port());
    EXPECT_FALSE(again.Await("version", 1s).has_value());
  }
  Probe other(node.Port(), "127.0.0.3");
  EXPECT_TRUE(other.Await("version").has_value());

  Probe local(node.Port(), "127.0.0.1");
  ASSERT_TRUE(local.Await("version").has_value());
  for (int i = 0; i < 5'000; ++i) local.Send(flood);
  const uint64_t flood_bytes = 5'000 * flood.Serialize().size();
  // bytes_recv reaching the full flood size shows every frame arrived; the loopback address is
  // never banned, so the connection stays up.
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& info : node.server->GetPeerInfoList())
      if (info.ip == "127.0.0.1" && info.bytes_recv >= flood_bytes) return true;
    return false;
  }));
  node.h.now += 1;  // past this second's message budget
  local.Fence();
  EXPECT_TRUE(local.Ok());
  EXPECT_FALSE(node.server->IsBanned("127.0.0.1"));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "  [DoS] Banned peer 127.0.0.2 for 1 hour\n");
}

}  // namespace
}  // namespace murn::net::peertest
