// A mining node while peers that stop reading keep arriving: its block rate
// and the relay between its honest peers stay close to a run without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "core/hex.h"
#include "kit/keys.h"
#include "scenario.h"

namespace murn::kit {
namespace {

struct Phase {
  uint64_t blocks = 0;
  std::chrono::milliseconds worst_relay{0};
};

// Relays a fresh "solution" from `sender` to `watcher` through the node
// every 500 ms for `span`; counts the node's blocks meanwhile. `each_second`
// runs once a second.
Phase Measure(NodeProcess& node, PeerProbe& probe, PeerProbe::LinkId sender, PeerProbe::LinkId watcher,
              uint32_t& nonce, std::chrono::seconds span, const std::function<void(int)>& each_second) {
  Phase p;
  const uint64_t start_height = node.BlockCount().value_or(0);
  const Bytes script = TestKey(5).GetP2PKHScript();
  const auto end = std::chrono::steady_clock::now() + span;
  for (int tick = 0; std::chrono::steady_clock::now() < end; ++tick) {
    if (tick % 2 == 0) each_second(tick / 2);
    const size_t seen = probe.Count(watcher, "solution");
    const auto sent = std::chrono::steady_clock::now();
    EXPECT_TRUE(probe.Send(sender, "solution", SolutionPayload(Bytes32{}, 1, ++nonce, script)));
    EXPECT_TRUE(probe.WaitCount(watcher, "solution", seen + 1, 30s));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    p.worst_relay = std::max(p.worst_relay, took);
    std::this_thread::sleep_until(sent + 500ms);
  }
  p.blocks = node.BlockCount().value_or(0) - start_height;
  return p;
}

TEST(MultiNodeStall, StalledPeersArrivingEverySecondSlowNeitherMiningNorRelay) {
  NodeProcess a("A");
  NodeOptions miner;
  miner.mine = true;
  miner.extra_args = {"--miner", TestKey(3, false).address};
  ASSERT_TRUE(StartNode(a, {}, miner));
  ASSERT_TRUE(a.WaitForHeight(5));

  PeerProbe probe;
  auto sender = Attach(probe, a, "127.0.0.2");
  auto watcher = Attach(probe, a, "127.0.0.3");
  ASSERT_TRUE(sender && watcher);
  uint32_t nonce = 0;
  const Phase calm = Measure(a, probe, *sender, *watcher, nonce, 15s, [](int) {});

  // Each new peer asks for the tip block 500 times in each of 30 "getdata"
  // messages (far more than its socket buffers hold) and reads nothing.
  PeerProbe stallers;
  stallers.SetServeBlocks(false);
  const Phase stalled = Measure(a, probe, *sender, *watcher, nonce, 15s, [&](int second) {
    auto link = stallers.Connect(a.p2p_port(), "127.0.0." + std::to_string(10 + second));
    if (!link || !stallers.Handshake(*link, 5s)) return;
    stallers.StopReading(*link);
    const Bytes32 tip = HexToHash(a.BestBlockHash());
    const Bytes ask = InvPayload(std::vector<InvItem>(500, InvItem{InvType::BLOCK, tip}));
    for (int i = 0; i < 30; ++i) stallers.Send(*link, "getdata", ask);
  });

  std::printf("[stall] blocks per 15 s: %llu calm, %llu with stalled peers; worst relay %lld ms calm, %lld ms stalled\n",
              static_cast<unsigned long long>(calm.blocks), static_cast<unsigned long long>(stalled.blocks),
              static_cast<long long>(calm.worst_relay.count()), static_cast<long long>(stalled.worst_relay.count()));
  EXPECT_GT(calm.blocks, 4u);
  EXPECT_GE(stalled.blocks * 2, calm.blocks);
  // Loopback relay takes milliseconds; the floor keeps scheduling noise out.
  EXPECT_LE(stalled.worst_relay, 2 * std::max(calm.worst_relay, std::chrono::milliseconds(250)));
}

}  // namespace
}  // namespace murn::kit
