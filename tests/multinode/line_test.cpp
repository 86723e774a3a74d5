// Relay along a line of nodes A - B - C, and a reorganisation when a node
// with a shorter branch meets one with a longer branch.
#include <gtest/gtest.h>
#include <signal.h>

#include "core/hex.h"
#include "kit/keys.h"
#include "net/payloads.h"
#include "scenario.h"

namespace murn::kit {
namespace {

// Transaction ids a link was offered in "inv" messages.
std::vector<Bytes32> OfferedTxs(PeerProbe& probe, PeerProbe::LinkId link) {
  std::vector<Bytes32> ids;
  for (const auto& payload : probe.Received(link, "inv")) {
    if (auto list = net::ParseInvList(payload)) {
      for (const auto& item : list->items)
        if (item.type == InvType::TX) ids.push_back(item.hash);
    }
  }
  return ids;
}

TEST(MultiNodeLine, BlocksAndTransactionsTravelTheWholeLine) {
  NodeProcess a("A"), b("B"), c("C");
  ASSERT_TRUE(StartNode(a));
  ASSERT_TRUE(StartNode(b, {a.p2p_address()}));
  ASSERT_TRUE(StartNode(c, {b.p2p_address()}));
  for (NodeProcess* n : {&a, &b, &c}) ASSERT_TRUE(n->WaitForLine("[IBD complete]"));

  // A new block handed to A ends up as C's tip.
  PeerProbe probe;
  const Block block = probe.Extend();
  auto at_a = Attach(probe, a);
  ASSERT_TRUE(at_a);
  ASSERT_TRUE(probe.SendBlock(*at_a, block));
  ASSERT_TRUE(ReachesTip(c, 1, probe.TipHashHex(), 30s));

  // A spend of that block's coinbase handed to C reaches A's pool.
  auto at_c = Attach(probe, c);
  ASSERT_TRUE(at_c);
  const Transaction tx = probe.SpendCoinbase(1, {TestKey(4)}, 20'000);
  const Bytes32 txid = tx.GetTxID();
  ASSERT_TRUE(probe.Send(*at_c, "tx", tx.Serialize()));
  bool pooled = false;
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!pooled && std::chrono::steady_clock::now() < until) {
    const size_t before = probe.Count(*at_a, "inv");
    ASSERT_TRUE(probe.Send(*at_a, "mempool"));
    if (probe.WaitCount(*at_a, "inv", before + 1, 1s)) {
      for (const auto& id : OfferedTxs(probe, *at_a)) pooled = pooled || id == txid;
    }
  }
  EXPECT_TRUE(pooled) << "A's pool never offered " << HashToHex(txid);
  // Its sender is never told about it.
  std::this_thread::sleep_for(1s);
  for (const auto& id : OfferedTxs(probe, *at_c)) EXPECT_NE(id, txid);
}

TEST(MultiNodeLine, AShorterBranchGivesWayToALongerOne) {
  PeerProbe short_branch, long_branch;
  short_branch.ExtendBy(10, "x");
  long_branch.ExtendBy(15, "y");
  // Same times at every height: only the work decides.
  ASSERT_EQ(short_branch.BlockAt(10).header.time, long_branch.BlockAt(10).header.time);
  ASSERT_NE(short_branch.HashAt(1), long_branch.HashAt(1));

  NodeProcess x("X"), y("Y");
  ASSERT_TRUE(StartNode(x));
  ASSERT_TRUE(StartNode(y));
  {
    auto lx = Attach(short_branch, x);
    auto ly = Attach(long_branch, y);
    ASSERT_TRUE(lx && ly);
    ASSERT_TRUE(ReachesTip(x, 10, short_branch.TipHashHex()));
    ASSERT_TRUE(ReachesTip(y, 15, long_branch.TipHashHex()));
    short_branch.Close(*lx);
    long_branch.Close(*ly);
  }
  ASSERT_TRUE(y.WaitForLine("[IBD complete]"));

  ASSERT_TRUE(x.Signal(SIGTERM));
  auto stopped = x.WaitExit(30s);
  ASSERT_TRUE(stopped && stopped->Clean());
  const size_t mark = x.LineCount();
  NodeOptions again;
  again.connect = {y.p2p_address()};
  x.Start(again);
  ASSERT_TRUE(x.WaitForLine("*** [REORG] height=", 60s, mark));
  EXPECT_TRUE(ReachesTip(x, 15, long_branch.TipHashHex()));
  EXPECT_TRUE(ReachesTip(y, 15, long_branch.TipHashHex()));
}

}  // namespace
}  // namespace murn::kit
