// A mining node with awkward peers: it feeds its followers, keeps mining
// through a flood of shares, stops cleanly on SIGTERM and replays its chain.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string_view>

#include "core/hex.h"
#include "kit/keys.h"
#include "scenario.h"

namespace murn::kit {
namespace {

NodeOptions Miner() {
  NodeOptions o;
  o.mine = true;
  o.extra_args = {"--miner", TestKey(3, false).address};
  return o;
}

// Height of the last "Block N mined" line.
std::optional<uint64_t> LastMined(NodeProcess& node) {
  std::optional<uint64_t> last;
  for (const auto& l : node.Lines()) {
    const size_t at = l.text.find("Block ");
    if (at == std::string::npos || l.text.find(" mined", at) == std::string::npos) continue;
    char* end = nullptr;
    const uint64_t h = std::strtoull(l.text.c_str() + at + 6, &end, 10);
    if (end && std::string_view(end).rfind(" mined", 0) == 0) last = h;
  }
  return last;
}

TEST(MultiNodeMining, AMinerWithStuckPeersStopsCleanlyAndReplays) {
  NodeProcess a("A"), b("B"), c("C");
  ASSERT_TRUE(StartNode(a, {}, Miner()));
  ASSERT_TRUE(StartNode(b, {a.p2p_address()}));
  ASSERT_TRUE(StartNode(c, {a.p2p_address()}));

  PeerProbe probe;
  // Half a frame header, never finished; this probe writes nothing else.
  PeerProbe mute;
  mute.SetAutoReply(false);
  mute.SetServeBlocks(false);
  auto half = mute.Connect(a.p2p_port());
  ASSERT_TRUE(half);
  const Bytes head = FrameHeaderBytes(mute.options().magic, "ping", 8, {0, 0, 0, 0});
  ASSERT_TRUE(mute.SendRaw(*half, Bytes(head.begin(), head.begin() + 12)));
  // A peer that stops reading once its handshake is done.
  auto deaf = Attach(probe, a);
  ASSERT_TRUE(deaf);
  probe.StopReading(*deaf);

  ASSERT_TRUE(a.WaitForLine("[Mining started]"));
  ASSERT_TRUE(b.WaitForHeight(3));
  const uint64_t seen = b.BlockCount().value_or(0);
  ASSERT_TRUE(b.WaitForHeight(seen + 2));

  EXPECT_FALSE(mute.Closed(*half));
  ASSERT_TRUE(a.Signal(SIGTERM));
  const auto t0 = std::chrono::steady_clock::now();
  auto status = a.WaitExit(15s);
  ASSERT_TRUE(status);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s);
  EXPECT_TRUE(status->Clean()) << status->Describe();
  const size_t done = a.CountLines("Done.");
  EXPECT_EQ(done, 1u);
  bool exact = false;
  for (const auto& l : a.Lines()) exact = exact || l.text == "  Done.";
  EXPECT_TRUE(exact);

  auto mined = LastMined(a);
  ASSERT_TRUE(mined);
  NodeOptions quiet;  // replay only: no mining, no peers
  a.Start(quiet);
  ASSERT_TRUE(a.WaitReady());
  EXPECT_EQ(a.BlockCount(), std::optional<uint64_t>(*mined));
  // B holds the same block at that height when it got that far.
  if (b.BlockCount().value_or(0) >= *mined) {
    EXPECT_EQ(a.BestBlockHash(), b.Rpc("getblockhash", "[" + std::to_string(*mined) + "]").value_or("").substr(1, 64));
  }
}

TEST(MultiNodeMining, AFloodOfSharesDoesNotStopTheMiner) {
  NodeProcess a("A");
  ASSERT_TRUE(StartNode(a, {}, Miner()));
  ASSERT_TRUE(a.WaitForLine("[Mining started]"));
  ASSERT_TRUE(a.WaitForHeight(2));

  const uint64_t tip = a.BlockCount().value_or(0);
  auto prev = TryParseHash(a.BestBlockHash());
  ASSERT_TRUE(prev);
  // 20 links of 500 shares each: all inside one second's allowance per link.
  // Spread over addresses (each holds at most eight inbound links), with
  // their handshakes done, so no link is closed for its own sake.
  PeerProbe probe;
  const Bytes script = TestKey(6).GetP2PKHScript();
  std::vector<PeerProbe::LinkId> links;
  for (int i = 0; i < 20; ++i) {
    auto l = probe.Connect(a.p2p_port(), "127.0.0." + std::to_string(2 + i));
    ASSERT_TRUE(l && probe.Handshake(*l));
    links.push_back(*l);
  }
  const uint32_t magic = probe.options().magic;
  for (uint32_t i = 0; i < 10'000; ++i) {
    Bytes32 claimed{};
    claimed[0] = static_cast<uint8_t>(i);
    claimed[1] = static_cast<uint8_t>(i >> 8);
    Bytes frames = FrameBytes(magic, "comine", COMinePayload(*prev, tip + 1, i, claimed, script));
    ASSERT_TRUE(probe.SendRaw(links[i % links.size()], frames));
  }
  EXPECT_TRUE(a.WaitForHeight(tip + 3, 60s));
  EXPECT_TRUE(a.BlockCount());
  for (auto l : links) EXPECT_FALSE(probe.Closed(l));
  ASSERT_TRUE(probe.Send(links[0], "ping", Bytes(8, 3)));
  EXPECT_TRUE(probe.WaitCount(links[0], "pong", 1, 20s));
}

}  // namespace
}  // namespace murn::kit
