// Every inbound slot of a real node held by sockets that never shake
// hands: an honest peer still gets in at once and the node syncs from it.
#include <gtest/gtest.h>

#include <cstdio>

#include "scenario.h"

namespace murn::kit {
namespace {

constexpr uint64_t kBlocks = 1'000;
constexpr auto kHandshakeDeadline = 30s;

// Time from the first connection attempt until the node holds the source's tip.
std::optional<std::chrono::milliseconds> TimedSync(PeerProbe& source, NodeProcess& node) {
  const auto t0 = std::chrono::steady_clock::now();
  if (!Attach(source, node, "127.0.0.66")) return std::nullopt;
  if (!ReachesTip(node, kBlocks, source.TipHashHex(), 90s)) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

TEST(MultiNodePeerSlots, IdleSocketsInEverySlotDoNotKeepAnHonestPeerOut) {
  PeerProbe source;
  source.ExtendBy(kBlocks);

  NodeProcess base("base");
  ASSERT_TRUE(StartNode(base));
  auto baseline = TimedSync(source, base);
  ASSERT_TRUE(baseline);
  base.Stop();

  NodeProcess a("A");
  ASSERT_TRUE(StartNode(a));
  PeerProbe idle;
  idle.SetAutoReply(false);
  idle.SetServeBlocks(false);
  std::vector<PeerProbe::LinkId> links;
  for (int i = 2; i <= 65; ++i) {
    const std::string from = "127.0.0." + std::to_string(i);
    auto l = idle.Connect(a.p2p_port(), from);
    for (int retry = 0; !l && retry < 5; ++retry) {
      std::this_thread::sleep_for(200ms);
      l = idle.Connect(a.p2p_port(), from);
    }
    ASSERT_TRUE(l) << from;
    // Accepted: the node's peer loop opened with its "version".
    ASSERT_TRUE(idle.WaitCount(*l, "version", 1)) << from;
    links.push_back(*l);
  }
  // Every slot is taken; without eviction the next peer would be refused.
  auto under = TimedSync(source, a);
  ASSERT_TRUE(under) << a.Tail();
  std::printf("[slots] %llu blocks: %lld ms alone, %lld ms beside 64 idle sockets\n",
              static_cast<unsigned long long>(kBlocks), static_cast<long long>(baseline->count()),
              static_cast<long long>(under->count()));
  EXPECT_LE(*under, kHandshakeDeadline + 2 * *baseline);
  // The oldest idle socket made room.
  EXPECT_TRUE(idle.WaitClosed(links.front(), 10s));
  a.Stop();
}

}  // namespace
}  // namespace murn::kit
