// Initial download from a probe and onward to nodes that join later.
#include <gtest/gtest.h>

#include <cstdio>

#include "scenario.h"

namespace murn::kit {
namespace {

constexpr uint64_t kBlocks = 1'200;

TEST(MultiNodeSync, NodesJoiningOneByOneReachTheProbesChain) {
  PeerProbe probe;
  probe.ExtendBy(kBlocks);
  const std::string tip = probe.TipHashHex();

  NodeProcess a("A");
  ASSERT_TRUE(StartNode(a));
  auto link = Attach(probe, a);
  ASSERT_TRUE(link);
  ASSERT_TRUE(ReachesTip(a, kBlocks, tip));

  // C joins while B is still downloading.
  NodeProcess b("B"), c("C");
  ASSERT_TRUE(StartNode(b, {a.p2p_address()}));
  ASSERT_TRUE(b.WaitForLine("[sync] height=1 "));
  ASSERT_TRUE(StartNode(c, {a.p2p_address()}));
  ASSERT_TRUE(ReachesTip(b, kBlocks, tip));
  ASSERT_TRUE(ReachesTip(c, kBlocks, tip));
  EXPECT_EQ(a.BestBlockHash(), tip);
}

// A node past its initial download asks again only once an answer is in,
// not after every block of it.
TEST(MultiNodeSync, ASyncedNodeCatchesUpWithFewRequests) {
  NodeProcess a("A");
  ASSERT_TRUE(StartNode(a));
  ASSERT_TRUE(a.WaitForLine("[IBD complete]"));

  PeerProbe probe;
  probe.ExtendBy(kBlocks);
  auto link = Attach(probe, a);
  ASSERT_TRUE(link);
  ASSERT_TRUE(ReachesTip(a, kBlocks, probe.TipHashHex()));
  const size_t requests = probe.Count(*link, "getblocks");
  std::printf("[sync] %zu getblocks for %llu blocks\n", requests, static_cast<unsigned long long>(kBlocks));
  EXPECT_LT(requests, 24u);
}

}  // namespace
}  // namespace murn::kit
