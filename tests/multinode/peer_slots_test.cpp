// Every inbound slot of a real node held by sockets that never shake hands,
// or by peers that shake hands and then say nothing new: an honest peer
// still gets in at once, and syncs from the node or the node from it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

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

// Time from the start of a new node dialling `source` until it holds the
// source's tip.
std::optional<std::chrono::milliseconds> TimedNodeSync(NodeProcess& source, const std::string& name, uint64_t height,
                                                      const std::string& tip) {
  NodeProcess joiner(name);
  const auto t0 = std::chrono::steady_clock::now();
  if (!StartNode(joiner, {source.p2p_address()})) return std::nullopt;
  if (!ReachesTip(joiner, height, tip, 90s)) return std::nullopt;
  const auto took = std::chrono::steady_clock::now() - t0;
  joiner.Stop();
  return std::chrono::duration_cast<std::chrono::milliseconds>(took);
}

// Eight addresses hold eight connections each, shake hands and then only
// answer pings; evicted ones come straight back. A node that joins still
// gets a slot, keeps it, and syncs from this one. The fault shows at any
// chain length (the joiner was closed at once), so the chain is short.
TEST(MultiNodePeerSlots, SilentPeersInEverySlotDoNotKeepANewNodeFromSyncing) {
  constexpr uint64_t kChain = 600;
  PeerProbe source;
  source.ExtendBy(kChain);
  const std::string tip = source.TipHashHex();
  NodeProcess a("A");
  ASSERT_TRUE(StartNode(a));
  {
    auto link = Attach(source, a);
    ASSERT_TRUE(link);
    ASSERT_TRUE(ReachesTip(a, kChain, tip));
    source.Close(*link);
  }
  ASSERT_TRUE(a.WaitForLine("[IBD complete]"));
  ASSERT_TRUE(WaitUntil([&] { return a.InboundPeerCount() == 0; }));
  auto alone = TimedNodeSync(a, "B1", kChain, tip);
  ASSERT_TRUE(alone);

  PeerProbe silent;  // answers "version" and "ping", serves nothing
  silent.SetServeBlocks(false);
  std::mutex links_mu;
  std::vector<std::pair<std::string, PeerProbe::LinkId>> links;
  const auto open = [&](const std::string& from) -> bool {
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto l = silent.Connect(a.p2p_port(), from);
      if (l && silent.Handshake(*l, 10s)) {
        std::lock_guard lock(links_mu);
        links.emplace_back(from, *l);
        return true;
      }
      std::this_thread::sleep_for(200ms);
    }
    return false;
  };
  for (int addr = 2; addr <= 9; ++addr) {
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(open("127.0.0." + std::to_string(addr))) << addr << " " << i;
  }
  ASSERT_TRUE(WaitUntil([&] { return a.InboundPeerCount() == 64; })) << a.InboundPeerCount();

  std::atomic<bool> stop{false};
  std::atomic<int> returns{0};
  std::thread comeback([&] {
    while (!stop) {
      std::vector<std::string> gone;
      {
        std::lock_guard lock(links_mu);
        for (auto it = links.begin(); it != links.end();) {
          if (!silent.Closed(it->second)) {
            ++it;
            continue;
          }
          gone.push_back(it->first);
          it = links.erase(it);
        }
      }
      for (const auto& from : gone) returns += open(from) ? 1 : 0;
      std::this_thread::sleep_for(100ms);
    }
  });
  auto beside = TimedNodeSync(a, "B2", kChain, tip);
  stop = true;
  comeback.join();
  ASSERT_TRUE(beside) << a.Tail();
  std::printf("[slots] %llu blocks: %lld ms alone, %lld ms beside 64 silent peers (%d came back)\n",
              static_cast<unsigned long long>(kChain), static_cast<long long>(alone->count()),
              static_cast<long long>(beside->count()), returns.load());
  // Twice the time alone, and a few seconds for a loaded machine.
  EXPECT_LE(*beside, 2 * *alone + 5s);
}

}  // namespace
}  // namespace murn::kit
