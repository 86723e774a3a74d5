// The transaction index and the look-ups over it: commits, switches of
// branch (successful and failed), ids repeated across blocks, and the
// range queries.
#include <gtest/gtest.h>

#include <map>
#include <shared_mutex>
#include <string>
#include <vector>

#include "chain/blockchain.h"
#include "chain/tx_index.h"
#include "core/hex.h"
#include "kit/chain_fixture.h"
#include "kit/keys.h"
#include "kit/spends.h"

namespace murn {
namespace {

using kit::BlockPlan;
using kit::ChainFixture;

// Hex text of a block's header hash, so that two blocks can be compared as printable strings.
std::string Hex(const Block& b) { return HashToHex(b.header.GetHash()); }

// What the index must say, rebuilt from the active chain: every id at the
// highest active block holding it.
std::map<std::string, TxLocation> ExpectedIndex(const Blockchain& c) {
  // Blocks are walked upward from height 0, and each assignment overwrites the one before it, so a
  // txid that appears in several blocks ends at its highest one. For example, an id found in
  // blocks 2 and 4 maps to {4, its position in block 4}.
  std::map<std::string, TxLocation> want;
  for (const auto& b : c.GetBlockRange(0, c.TipHeight() + 1)) {
    for (uint32_t i = 0; i < b.transactions.size(); ++i) {
      want[HashToHex(b.transactions[i].GetTxID())] = TxLocation{b.height, i};
    }
  }
  return want;
}

void ExpectIndexMatchesChain(const Blockchain& c) {
  const auto want = ExpectedIndex(c);
  // The index must hold exactly one entry per distinct active id. An entry left over from a
  // dropped block therefore fails here, even when every look-up below succeeds.
  EXPECT_EQ(c.TxIndexSize().entries, want.size());
  for (const auto& [hex, loc] : want) {
    const auto got = c.FindTxLocation(HexToHash(hex));
    // A failed ASSERT returns from this helper only. The test goes on and reports the failure.
    ASSERT_TRUE(got) << hex;
    EXPECT_EQ(*got, loc) << hex;
  }
}

// TxIndex on its own, without a chain: one id at several heights, fall-back on removal, and range
// look-ups.
TEST(TxIndexTable, RepeatedIdsAnswerTheHighestAndFallBack) {
  TxIndex index;
  // An id that no block below adds, so Find must miss it.
  const Bytes32 id = HexToHash(std::string(64, 'a'));
  Block b;
  b.transactions.push_back(kit::TokenCarrier("x"));
  const Bytes32 carrier = b.transactions[0].GetTxID();
  // The same one-transaction block is added at heights 7, 3 and 5, out of order. The index keeps
  // every location, and Find answers with the highest one.
  for (uint64_t h : {7u, 3u, 5u}) {
    b.height = h;
    index.AddBlock(b);
  }
  // b.height is still 5, so this adds a location that is already held.
  index.AddBlock(b);  // a repeat of the same location changes nothing
  // EntryCount counts distinct ids, not locations: one id at three heights counts as 1.
  EXPECT_EQ(index.EntryCount(), 1u);
  EXPECT_EQ(index.Find(carrier)->height, 7u);
  EXPECT_FALSE(index.Find(id));

  struct Range {
    uint64_t lo, hi;
    std::optional<uint64_t> height;
  };
  // FindWithin gives the highest kept height inside lo..hi, with both ends included. 0..6 skips 7
  // and gives 5; 4..4 and 8..100 hold no kept height; 3..3 gives 3; a reversed range such as 6..2
  // finds nothing.
  for (const Range r : {Range{0, 100, 7}, Range{0, 6, 5}, Range{4, 4, std::nullopt}, Range{3, 3, 3},
                        Range{8, 100, std::nullopt}, Range{6, 2, std::nullopt}}) {
    const auto got = index.FindWithin(carrier, r.lo, r.hi);
    SCOPED_TRACE(std::to_string(r.lo) + ".." + std::to_string(r.hi));
    ASSERT_EQ(got.has_value(), r.height.has_value());
    if (got) {
      EXPECT_EQ(got->height, *r.height);
    }
  }

  // The size while three locations are held, compared below once one of them has gone.
  const size_t with_repeats = index.ByteEstimate();
  b.height = 7;
  // Removing the highest location makes the id fall back to the next one, 5. Removing the lower
  // height 3 leaves the answer at 5 but shrinks the estimate.
  index.RemoveBlock(b);
  EXPECT_EQ(index.Find(carrier)->height, 5u);
  b.height = 3;
  index.RemoveBlock(b);
  EXPECT_EQ(index.Find(carrier)->height, 5u);
  EXPECT_LT(index.ByteEstimate(), with_repeats);
  // Removing a height the id was never added at leaves the answer as it was.
  b.height = 4;  // never added
  index.RemoveBlock(b);
  EXPECT_EQ(index.Find(carrier)->height, 5u);
  b.height = 5;
  // Removing the last location drops the id entirely, and the entry count goes to zero.
  index.RemoveBlock(b);
  EXPECT_FALSE(index.Find(carrier));
  EXPECT_EQ(index.EntryCount(), 0u);
}

class TxIndexChain : public ChainFixture {
 protected:
  // A signed spend of the miner coin at coin_height, paying value to test key number key. It gives
  // each test a transaction whose id is new.
  Transaction Pay(uint64_t coin_height, int key, uint64_t value) {
    return kit::SignedSpend({kit::SpendInput{h().MinerCoin(coin_height), h().miner}},
                            {kit::PayTo(kit::TestKey(key), value)});
  }
};

// Block 3 holds [coinbase, t, u], so u sits at position 2. The look-up also reports the block's
// hash and time and the tip height after block 4 has been mined. The transaction comes back equal
// by serialization.
TEST_F(TxIndexChain, FoundAfterCommitWithItsPlace) {
  h().MineBlocks(2);
  const Transaction t = Pay(1, 2, 7000);
  const Transaction u = Pay(2, 3, 8000);
  const Block b3 = h().Mine({t, u});
  h().MineBlocks(1);

  const auto got = chain().FindTransaction(u.GetTxID());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->height, 3u);
  EXPECT_EQ(got->position, 2u);
  EXPECT_EQ(got->block_hash, b3.header.GetHash());
  EXPECT_EQ(got->block_time, b3.header.time);
  EXPECT_EQ(got->tip_height, 4u);
  EXPECT_EQ(got->tx.Serialize(), u.Serialize());

  // The coinbase is indexed like any other transaction, at position 0.
  const auto cb = chain().FindTransaction(b3.transactions[0].GetTxID());
  ASSERT_TRUE(cb);
  EXPECT_EQ(cb->position, 0u);
  EXPECT_FALSE(chain().FindTransaction(HexToHash("zz")));
  ExpectIndexMatchesChain(chain());
}

// The active chain runs to height 5 with t in block 4. The side branch from block 3 carries t in
// its block 5 and reaches height 6, so it becomes the tip.
TEST_F(TxIndexChain, SwitchDropsRemovedIdsAndMovesRemined) {
  h().MineBlocks(3);
  const Transaction t = Pay(1, 2, 7000);
  const Block a4 = h().Mine({t});
  const Block a5 = h().Mine();
  // The branch from height 3 carries t one block higher.
  const Block b4 = Side(chain().GetBlock(3));
  ASSERT_TRUE(h().Accept(b4).accepted);
  const Block b5 = Side(b4, {t});
  ASSERT_TRUE(h().Accept(b5).accepted);
  const Block b6 = Side(b5);
  ASSERT_TRUE(h().Accept(b6).accepted);
  ASSERT_EQ(Hex(chain().Tip()), Hex(b6));

  // The coinbases of the dropped blocks a4 and a5 must leave the index, and t moves from height 4
  // to height 5.
  EXPECT_FALSE(chain().FindTransaction(a4.transactions[0].GetTxID()));
  EXPECT_FALSE(chain().FindTransaction(a5.transactions[0].GetTxID()));
  EXPECT_EQ(chain().FindTransaction(t.GetTxID())->height, 5u);
  EXPECT_EQ(chain().FindTransaction(b6.transactions[0].GetTxID())->height, 6u);
  ExpectIndexMatchesChain(chain());
}

// A branch whose switch fails part-way must leave the index, its size and every answer as they
// were before the attempt.
TEST_F(TxIndexChain, FailedSwitchChangesNothing) {
  h().MineBlocks(3);
  const Transaction t = Pay(3, 2, 7000);
  h().Mine({t});
  // The branch spends a coin of block 3's sibling that it does not have.
  const Transaction bad = Pay(4, 3, 1000);
  const Block b4 = Side(chain().GetBlock(3), {bad});
  // b4 only ties with the active height, so it is stored beside the chain. Its bad spend is tested
  // only once b5 makes the branch heavier.
  ASSERT_TRUE(h().Accept(b4, AcceptOptions{false, true, false}).accepted);
  const auto before = ExpectedIndex(chain());
  const size_t bytes_before = chain().TxIndexSize().bytes;
  const Block b5 = Side(b4);
  EXPECT_FALSE(h().Accept(b5).accepted);
  EXPECT_EQ(ExpectedIndex(chain()), before);
  ExpectIndexMatchesChain(chain());
  EXPECT_EQ(chain().TxIndexSize().bytes, bytes_before);
  EXPECT_EQ(chain().FindTransaction(t.GetTxID())->height, 4u);
  EXPECT_FALSE(chain().FindTransaction(bad.GetTxID()));
}

TEST_F(TxIndexChain, RepeatedIdAnswersTheHigherBlockThenTheLower) {
  // A carrier that spends no coin has the same id each time it is mined, so blocks 2 and 4 hold
  // the same txid.
  const Transaction carrier = kit::TokenCarrier("MURN_TOKEN|MINT|WBTC|a|b|1.00000000|");
  h().MineBlocks(1);
  h().Mine({carrier});  // 2
  h().MineBlocks(1);
  h().Mine({carrier});  // 4
  const Bytes32 id = carrier.GetTxID();
  EXPECT_EQ(chain().FindTransaction(id)->height, 4u);
  // The range 0..3 takes in block 2. The range 3..3 holds neither block 2 nor block 4, so it is
  // out of range.
  EXPECT_EQ(chain().FindOutput(id, 0, 0, 3).in_range, true);
  EXPECT_FALSE(chain().FindOutput(id, 0, 3, 3).in_range);

  // A heavier branch from height 3 drops block 4.
  const Block b4 = Side(chain().GetBlock(3));
  ASSERT_TRUE(h().Accept(b4).accepted);
  ASSERT_TRUE(h().Accept(Side(b4)).accepted);
  // Once block 4 is dropped, the look-up falls back to block 2.
  EXPECT_EQ(chain().FindTransaction(id)->height, 2u);
  ExpectIndexMatchesChain(chain());
}

TEST_F(TxIndexChain, FindOutputAndVisitBlocks) {
  h().MineBlocks(2);
  const Transaction t = Pay(1, 2, 7000);  // outputs: payment only
  h().Mine({t});                          // 3
  h().MineBlocks(2);                      // 4, 5
  const Bytes32 id = t.GetTxID();

  struct Case {
    uint32_t vout;
    uint64_t lo, hi;
    bool in_range, has_output;
  };
  // Cases for t in block 3. Output 0 is found in 0..5 and in 3..3. Output 1 lies in range but does
  // not exist. The ranges 4..9 and 0..2 miss block 3, so neither in_range nor an output is
  // reported.
  for (const Case c : {Case{0, 0, 5, true, true}, Case{0, 3, 3, true, true}, Case{1, 0, 5, true, false},
                       Case{0, 4, 9, false, false}, Case{0, 0, 2, false, false}}) {
    SCOPED_TRACE(std::to_string(c.vout) + " " + std::to_string(c.lo) + ".." + std::to_string(c.hi));
    const FoundOutput got = chain().FindOutput(id, c.vout, c.lo, c.hi);
    EXPECT_EQ(got.in_range, c.in_range);
    ASSERT_EQ(got.output.has_value(), c.has_output);
    if (got.output) {
      EXPECT_EQ(got.output->value, 7000u);
    }
  }

  std::vector<uint64_t> seen;
  uint64_t found_at = 0;
  // The upper bound 99 lies past the tip, so the visit ends at height 5. The callback's lookup
  // searches heights below the visited block. Only t's input, in block 3, resolves to a real
  // output; coinbase inputs find nothing.
  chain().VisitBlocks(2, 99, [&](const Block& b, const OutputLookup& find) {
    seen.push_back(b.height);
    for (const auto& tx : b.transactions) {
      for (const auto& in : tx.inputs) {
        if (find(in.prev_txid, in.prev_index, 0, b.height - 1).output) found_at = b.height;
      }
    }
    return true;
  });
  EXPECT_EQ(seen, (std::vector<uint64_t>{2, 3, 4, 5}));
  EXPECT_EQ(found_at, 3u);  // t's input, block 1's coinbase, found without a second lock

  seen.clear();
  // Returning false stops the visit: height 2 returns false, so heights 1 and 2 are seen.
  chain().VisitBlocks(1, 5, [&](const Block& b, const OutputLookup&) {
    seen.push_back(b.height);
    return b.height < 2;
  });
  EXPECT_EQ(seen, (std::vector<uint64_t>{1, 2}));
  seen.clear();
  // A start above the end visits no block.
  chain().VisitBlocks(4, 3, [&](const Block& b, const OutputLookup&) {
    seen.push_back(b.height);
    return true;
  });
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace murn
