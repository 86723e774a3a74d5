// Which peer blocks the chain commits inside a download scope: those that
// leave the node below the best height its peers announced.
#include <map>
#include <mutex>

#include "kit/block_maker.h"
#include "net/download_scope.h"
#include "net/peer_kit.h"

namespace murn::net::peertest {
namespace {

TEST(DownloadScope, MarksPeerBlocksBelowTheAnnouncedHeight) {
  const struct {
    const char* name;
    uint64_t announced;
    bool newest_first;  // all but the first wait as orphans until it comes
    std::map<uint64_t, bool> expected;
  } cases[] = {
      {"behind a peer at 6", 6, false, {{1, true}, {2, true}, {3, true}, {4, true}, {5, true}, {6, false}}},
      {"orphans taken behind a peer at 6", 6, true, {{1, true}, {2, true}, {3, true}, {4, true}, {5, true}, {6, false}}},
      {"no height announced", 0, false, {{1, false}, {2, false}, {3, false}, {4, false}, {5, false}, {6, false}}},
      {"a peer at 4, then past it", 4, false, {{1, true}, {2, true}, {3, true}, {4, false}, {5, false}, {6, false}}},
  };
  kit::ChainHarness src;
  src.InsertGenesis();
  std::vector<Block> blocks;
  for (int i = 0; i < 6; ++i) blocks.push_back(src.Mine());

  for (const auto& c : cases) {
    TestPeer node;
    std::mutex mu;
    std::map<uint64_t, bool> marked;
    node.h.chain.SetCommitHook([&](const Block& b, const SpentList&, const std::vector<UTXO>&) {
      std::lock_guard lock(mu);
      marked[b.height] = DownloadScope::Active();
    });
    Probe p(node.Port());
    p.Handshake(c.announced);
    if (c.newest_first) {
      for (size_t i = blocks.size() - 1; i >= 1; --i) p.Send(BlockMsg(blocks[i]));
      p.Send(BlockMsg(blocks[0]));
    } else {
      for (const Block& b : blocks) p.Send(BlockMsg(b));
    }
    ASSERT_TRUE(WaitFor([&] { return node.Height() == 6; })) << c.name;
    p.Fence();
    std::lock_guard lock(mu);
    EXPECT_EQ(marked, c.expected) << c.name;
  }
}

}  // namespace
}  // namespace murn::net::peertest
