/*
 * Checks the block locator that the node puts in a "getblocks" request, built from a view of the
 * active chain. Each case builds the request, parses it back and compares the hash list. Payload
 * sizes grow by 32 bytes per hash on a fixed 37 bytes: one hash gives 69, two give 101 and six
 * give 229.
 */
#include <gtest/gtest.h>

#include "kit/chain_harness.h"
#include "net/chain_locator_view.h"
#include "net/payloads.h"

namespace murn::net {
namespace {

constexpr uint32_t MAGIC = 0x724D524E;

std::vector<Bytes32> LocatorOf(const Blockchain& chain) {
  // The request is round-tripped through the real parser, so a payload the parser refuses shows up
  // as an empty list rather than a crash.
  auto req = ParseGetBlocks(BuildLocatorGetBlocks(MAGIC, ChainLocatorView(chain)).payload);
  return req ? req->hashes : std::vector<Bytes32>{};
}

TEST(ChainLocator, WalksTheActiveChain) {
  kit::ChainHarness empty;
  auto e = BuildLocatorGetBlocks(MAGIC, ChainLocatorView(empty.chain));
  EXPECT_EQ(e.payload.size(), 69u);
  // A chain with no blocks still sends exactly one hash, a default Bytes32.
  EXPECT_EQ(LocatorOf(empty.chain), std::vector<Bytes32>{Bytes32{}});

  kit::ChainHarness h;
  h.InsertGenesis();
  auto hash = [&](uint64_t height) { return h.chain.GetBlock(height).GetHash(); };
  EXPECT_EQ(BuildLocatorGetBlocks(MAGIC, ChainLocatorView(h.chain)).payload.size(), 101u);
  // With only genesis, the tip and the closing genesis entry are the same block, so its hash
  // appears twice.
  EXPECT_EQ(LocatorOf(h.chain), std::vector<Bytes32>(2, hash(0)));

  h.MineBlocks(1);
  EXPECT_EQ(LocatorOf(h.chain), (std::vector<Bytes32>{hash(1), hash(0)}));

  h.MineBlocks(9);
  ASSERT_EQ(h.chain.TipHeight(), 10u);
  auto m = BuildLocatorGetBlocks(MAGIC, ChainLocatorView(h.chain));
  EXPECT_EQ(m.payload.size(), 229u);
  std::vector<Bytes32> want;
  // At height 10 the steps back from the tip run 1, 1, 2, 4, so 10 leads to 9, 8, 6 and 2, and
  // genesis ends the list.
  for (uint64_t height : {10, 9, 8, 6, 2, 0}) want.push_back(hash(height));
  EXPECT_EQ(LocatorOf(h.chain), want);
}

}  // namespace
}  // namespace murn::net
