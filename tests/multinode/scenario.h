// Shared steps of the multi-node scenarios: nodes started on the
// regression-test network with run-time ports, and waits that print the
// node's last lines when they fail.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kit/node_process.h"
#include "kit/peer_probe.h"

namespace murn::kit {

inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 60s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A regression-test node that does not mine, peered with `connect`, up and
// answering RPC.
inline ::testing::AssertionResult StartNode(NodeProcess& node, std::vector<std::string> connect = {},
                                            NodeOptions options = {}) {
  options.connect = std::move(connect);
  node.Start(options);
  if (!node.WaitReady()) return ::testing::AssertionFailure() << node.name() << " did not come up";
  return ::testing::AssertionSuccess();
}

// The node reports `height` with the best hash `hash`.
inline ::testing::AssertionResult ReachesTip(NodeProcess& node, uint64_t height, const std::string& hash,
                                             std::chrono::milliseconds limit = 60s) {
  if (!node.WaitForHeight(height, limit)) return ::testing::AssertionFailure() << node.name() << " below " << height;
  std::string best;
  const bool same = WaitUntil([&] { return (best = node.BestBlockHash()) == hash; }, 10s);
  if (!same) return ::testing::AssertionFailure() << node.name() << " best hash " << best << ", wanted " << hash;
  return ::testing::AssertionSuccess();
}

// A probe link to the node that has done its handshake.
inline std::optional<PeerProbe::LinkId> Attach(PeerProbe& probe, NodeProcess& node,
                                               const std::string& source = "127.0.0.1") {
  auto link = probe.Connect(node.p2p_port(), source);
  if (!link || !probe.Handshake(*link)) return std::nullopt;
  return link;
}

}  // namespace murn::kit
