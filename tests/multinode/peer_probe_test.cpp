// The probe against itself (serving blocks, answering the handshake) and
// against an in-process NodeServer (source addresses, frame counts,
// malformed frames).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <set>
#include <thread>

#include "core/hex.h"
#include "core/network_config.h"
#include "kit/keys.h"
#include "kit/peer_probe.h"
#include "net/node_server.h"
#include "net/peer_manager.h"

namespace murn::kit {
namespace {

bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 30s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Accepts every "block" a link received into a fresh chain with every check
// on; answers how many were accepted.
size_t AcceptAll(const std::vector<Bytes>& payloads, ChainHarness& into) {
  size_t accepted = 0;
  for (const auto& p : payloads) {
    Block b;
    if (Block::Deserialize(p, 0, b) == 0) continue;
    if (into.Accept(b).accepted) ++accepted;
  }
  return accepted;
}

TEST(PeerProbeTest, ServesItsChainToGetblocksAsANodeWould) {
  PeerProbe server;
  server.ExtendBy(60);
  // Spends of its own coinbases, in a later block.
  BlockPlan with_txs;
  with_txs.txs = {server.SpendCoinbase(3, {TestKey(7), TestKey(8)}, 1000), server.SpendCoinbase(4, {TestKey(9)}, 1000)};
  server.Extend(with_txs);
  server.ExtendBy(539);
  ASSERT_EQ(server.TipHeight(), 600u);

  PeerProbe client;
  const uint16_t port = server.Listen();
  auto link = client.Connect(port);
  ASSERT_TRUE(link);
  ASSERT_TRUE(client.Handshake(*link));
  auto accepted = server.WaitAccepted();
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(server.WaitCount(*accepted, "version", 1));

  PeerManager pm(server.options().magic);
  const Bytes32 zero{};
  // From genesis: the first 500 blocks, then from the last one the rest.
  ASSERT_TRUE(client.SendMessage(*link, pm.BuildGetBlocksMessage(client.HashAt(0), {}, zero)));
  ASSERT_TRUE(client.WaitCount(*link, "block", 500));
  ASSERT_TRUE(client.SendMessage(*link, pm.BuildGetBlocksMessage(server.HashAt(500), {client.HashAt(0)}, zero)));
  ASSERT_TRUE(client.WaitCount(*link, "block", 600));
  ChainHarness fresh;
  fresh.now = client.harness().now.load();
  fresh.InsertGenesis();
  EXPECT_EQ(AcceptAll(client.Received(*link, "block"), fresh), 600u);
  EXPECT_EQ(HashToHex(fresh.chain.Tip().header.GetHash()), server.TipHashHex());

  // An unknown locator starts at height 1; a stop hash ends the answer with its block.
  Bytes32 unknown{};
  unknown[0] = 0x42;
  ASSERT_TRUE(client.SendMessage(*link, pm.BuildGetBlocksMessage(unknown, {}, server.HashAt(7))));
  ASSERT_TRUE(client.WaitCount(*link, "block", 607));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(client.Count(*link, "block"), 607u);
  // "getdata": the block it holds, "reject" for one it does not.
  ASSERT_TRUE(client.Send(*link, "getdata", InvPayload({{InvType::BLOCK, server.HashAt(61)}, {InvType::BLOCK, unknown}})));
  ASSERT_TRUE(client.WaitCount(*link, "reject", 1));
  const std::vector<Bytes> blocks = client.Received(*link, "block");
  Block b61;
  ASSERT_GT(Block::Deserialize(blocks.back(), 0, b61), 0u);
  EXPECT_EQ(b61.transactions.size(), 3u);
  // Pings are answered with their nonce.
  ASSERT_TRUE(client.Send(*link, "ping", pm.BuildPingMessage(77).payload));
  ASSERT_TRUE(client.WaitCount(*link, "pong", 1));
  EXPECT_EQ(client.Received(*link, "pong")[0], pm.BuildPongMessage(77).payload);
}

TEST(PeerProbeTest, SideBranchesAndOrphansBuildOnAnyParent) {
  PeerProbe probe;
  probe.ExtendBy(5);
  BlockPlan side;
  side.parent = probe.HashAt(2);
  side.tag = "side";
  const Block fork = probe.Extend(side);
  EXPECT_EQ(fork.height, 3u);
  EXPECT_EQ(probe.TipHeight(), 5u);  // less work: the active chain stays

  BlockPlan orphan;
  orphan.parent = Bytes32{};
  orphan.parent->fill(0x33);
  const Block o = probe.Build(orphan);
  EXPECT_EQ(o.header.prev_hash, *orphan.parent);
  EXPECT_EQ(probe.TipHeight(), 5u);
}

TEST(PeerProbeTest, AddressListsStayOnLoopback) {
  EXPECT_EQ(AddrPayload({{"127.0.0.9", 8333}}).size(), 7u);
  EXPECT_THROW(AddrPayload({{"10.0.0.1", 8333}}), std::invalid_argument);
  EXPECT_THROW(AddrPayload({{"not an address", 1}}), std::invalid_argument);
  PeerProbe probe;
  EXPECT_THROW(probe.Connect(1, "192.168.0.1"), std::invalid_argument);
}

TEST(PeerProbeTest, LinksFromChosenAddressesCountFramesAndMalformedOnesEndThem) {
  net::NodeServer server(0, PeerProbe::Options().magic, nullptr, nullptr);
  ASSERT_TRUE(server.Start());
  PeerProbe probe;
  auto from2 = probe.Connect(server.ListeningPort(), "127.0.0.2");
  auto from3 = probe.Connect(server.ListeningPort(), "127.0.0.3");
  ASSERT_TRUE(from2 && from3);
  EXPECT_EQ(probe.LocalAddress(*from2), "127.0.0.2");
  ASSERT_TRUE(WaitFor([&] { return server.ConnectedPeers() == 2; }));
  std::set<std::string> ips;
  for (const auto& info : server.GetPeerInfoList()) ips.insert(info.ip);
  EXPECT_EQ(ips, (std::set<std::string>{"127.0.0.2", "127.0.0.3"}));

  PeerManager pm(server.Magic());
  for (int i = 0; i < 3; ++i) server.BroadcastMessage(pm.BuildPingMessage(), "");
  EXPECT_TRUE(probe.WaitCount(*from2, "ping", 3));
  EXPECT_TRUE(probe.WaitCount(*from3, "ping", 3));

  // A frame of another network ends the link; the other one stays.
  ASSERT_TRUE(probe.SendRaw(*from2, FrameBytes(0x01020304, "ping", Bytes(8, 0))));
  EXPECT_TRUE(probe.WaitClosed(*from2));
  ASSERT_TRUE(WaitFor([&] { return server.ConnectedPeers() == 1; }));
  // So does a bad checksum.
  Bytes bad = FrameBytes(server.Magic(), "ping", Bytes(8, 0));
  bad[20] ^= 0xFF;
  ASSERT_TRUE(probe.SendRaw(*from3, bad));
  EXPECT_TRUE(probe.WaitClosed(*from3));
  server.Stop();
}

}  // namespace
}  // namespace murn::kit
