// The peer loop's handshake, its timers and the two-node block download.
#include <iomanip>
#include <sstream>

#include "net/peer_kit.h"

namespace murn::net::peertest {
namespace {

std::string SupplyText(uint64_t units) {
  std::ostringstream os;
  os << std::fixed << std::setprecision(2) << static_cast<double>(units) / 100'000'000.0;
  return os.str();
}

TEST(PeerHandshake, RequestsFollowTheHandshakeTable) {
  TestPeer node;
  const auto R = node.server->GetSettings().peer_timing.request_interval;
  struct Case {
    std::vector<std::string> steps;
    // When the first "getblocks" may come: before 1 s, at the timer
    // (R to R + 1.5 s after connecting), or never within that.
    enum { Prompt, Timer, Never } first;
    size_t prompt_requests;  // "getblocks" within the first second
  };
  const std::vector<Case> cases{
      {{"version", "verack"}, Case::Prompt, 1},
      {{"verack", "version"}, Case::Timer, 0},  // no request on the late "version"
      {{"version"}, Case::Never, 0},
      {{"verack"}, Case::Never, 0},
      {{"version", "verack", "verack"}, Case::Prompt, 2},
  };
  std::vector<std::thread> runs;
  for (const Case& c : cases) {
    runs.emplace_back([&node, &c, R] {
      std::string name;
      for (const auto& s : c.steps) name += s + ",";
      SCOPED_TRACE(name);
      const auto start = SteadyClock::now();
      Probe p(node.Port());
      ASSERT_TRUE(p.Ok());
      ASSERT_TRUE(p.Await("version").has_value());  // the loop opens with it
      for (const auto& step : c.steps) {
        if (step == "version") {
          p.Send(PeerManager(Magic()).BuildVersionMessage(1, 0));
          ASSERT_TRUE(p.Await("verack").has_value());
        } else {
          p.Send("verack");
        }
      }
      auto early = p.Collect(std::chrono::duration_cast<std::chrono::milliseconds>(1s - (SteadyClock::now() - start)));
      EXPECT_EQ(CountOf(early, "getblocks"), c.prompt_requests);
      if (c.first == Case::Prompt) return;
      auto until = start + R + 1500ms;
      std::optional<SteadyClock::duration> first;
      while (!first && SteadyClock::now() < until) {
        auto got = p.Collect(20ms);
        if (CountOf(got, "getblocks")) first = SteadyClock::now() - start;
      }
      if (c.first == Case::Never) {
        EXPECT_FALSE(first.has_value());
      } else {
        ASSERT_TRUE(first.has_value());
        EXPECT_GE(*first, R);
      }
    });
  }
  for (auto& t : runs) t.join();
}

TEST(PeerHandshake, VersionHeightAndPingWhateverTheState) {
  TestPeer node;
  const Bytes version = PeerManager(Magic()).BuildVersionMessage(1, 900).payload;
  Probe short_one(node.Port()), long_one(node.Port(), "127.0.0.3");
  // Before any handshake: "ping" is answered, a short one with nonce 0.
  short_one.Send("ping", Bytes{1, 2, 3});
  auto pong = short_one.Await("pong");
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(pong->payload, Bytes(8, 0));
  long_one.Send(PeerManager(Magic()).BuildPingMessage(0x0102030405060708));
  pong = long_one.Await("pong");
  ASSERT_TRUE(pong.has_value());
  EXPECT_EQ(ParsePingNonce(pong->payload), 0x0102030405060708u);

  short_one.Send("version", Bytes(version.begin(), version.begin() + 27));
  ASSERT_TRUE(short_one.Await("verack").has_value());
  short_one.Fence();
  EXPECT_EQ(node.server->BestPeerHeight(), 0u);
  long_one.Send("version", Bytes(version.begin(), version.begin() + 28));
  ASSERT_TRUE(long_one.Await("verack").has_value());
  long_one.Fence();
  EXPECT_EQ(node.server->BestPeerHeight(), 900u);
  // No violation for any of it.
  EXPECT_EQ(node.server->ViolationCount("127.0.0.2"), 0u);
}

TEST(PeerSync, TwoServersDownloadThenRelay) {
  TestPeer a, b;
  a.h.MineBlocks(300);
  a.server->SetSynced(true);
  Probe watcher(b.Port(), "127.0.0.3");
  watcher.Handshake();

  testing::internal::CaptureStdout();
  ASSERT_TRUE(b.server->ConnectTo("127.0.0.1", a.Port()));
  // The accepted-block hook runs after the block is on the chain, so the
  // height can be seen a moment before the count.
  ASSERT_TRUE(WaitFor([&] { return b.Height() == 300 && b.blocks_accepted.load() == 300; }, 40s)) << b.Height();
  const uint64_t supply = b.h.chain.IssuedSupply();
  EXPECT_EQ(b.TipHash(), a.TipHash());
  EXPECT_EQ(b.blocks_accepted.load(), 300);
  // While downloading nothing is relayed.
  EXPECT_EQ(CountOf(watcher.Fence(), "inv"), 0u);

  // Once synced, a block announced by "inv" is fetched and passed on to the
  // other peers, not back to the sender.
  b.server->SetSynced(true);
  const Block next = a.h.Mine();
  a.server->BroadcastBlock(next);
  ASSERT_TRUE(WaitFor([&] { return b.Height() == 301; }));
  auto inv = watcher.Await("inv");
  ASSERT_TRUE(inv.has_value());
  auto items = ParseInvList(inv->payload);
  ASSERT_TRUE(items && items->items.size() == 1);
  EXPECT_EQ(items->items[0].hash, next.GetHash());
  const std::string out = testing::internal::GetCapturedStdout();
  for (int h : {1, 10, 100, 200}) {
    EXPECT_NE(out.find("  [sync] height=" + std::to_string(h) + "  supply="), std::string::npos) << h;
  }
  EXPECT_NE(out.find("  [sync] height=300  supply=" + SupplyText(supply) + " MURN\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("height=11 "), std::string::npos);
  EXPECT_EQ(out.find("height=301"), std::string::npos);
}

}  // namespace
}  // namespace murn::net::peertest
