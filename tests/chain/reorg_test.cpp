// Fork choice and reorganisation: the switch itself, what a failed switch
// leaves behind, the rebuild from genesis, and the cap on side blocks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "chain/blockchain.h"
#include "chain/chain_test_access.h"
#include "core/address.h"
#include "core/hex.h"
#include "core/sha256.h"
#include "kit/chain_fixture.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "kit/spends.h"

namespace murn {
namespace {

using kit::BlockPlan;
using kit::ChainFixture;
using kit::ChainHarness;

std::string Hex(const Block& b) { return HashToHex(b.header.GetHash()); }

// The state a switch must keep or restore, without the index and the side
// store (which a newly registered block changes): chain, hash map, tip,
// supply counters, miner statistics, unspent set, script and transaction
// indexes and the active flags of every index entry.
std::string ActiveState(const Blockchain& c, bool with_flags = true) {
  return c.StateText(Blockchain::StateParts{with_flags});
}

bool Active(const Blockchain& c, const Block& b) { return c.IndexEntry(b.header.GetHash())->in_active_chain; }
bool Stored(const Blockchain& c, const Block& b) { return c.HasStoredBlock(b.header.GetHash()); }

class Reorg : public ChainFixture {
 protected:
  void SetUp() override {
    Reset(kit::KitNet::Regtest, {}, undo_window_);
    a_.clear();
    delivered_.clear();
    chain().SetCommitHook([this](const Block& b, const SpentList&, const std::vector<UTXO>&) {
      delivered_.push_back(Hex(b));
    });
    for (int i = 0; i < 3; ++i) a_.push_back(h().Mine());  // heights 1-3
    delivered_.clear();
    h().out.Take();
  }

  static std::string ReorgLine(uint64_t height, const Block& tip) {
    return "\n  *** [REORG] height=" + std::to_string(height) + "  new tip=" + Hex(tip).substr(0, 16) + "...\n\n";
  }

  std::vector<Block> a_;
  std::vector<std::string> delivered_;
  // 0: every switch takes the rebuild from genesis.
  uint64_t undo_window_ = ChainRules().undo_window;
};

TEST_F(Reorg, EqualWorkKeepsTheActiveChain) {
  const std::string before = ActiveState(chain(), false);
  const Block b3 = Side(a_[1]);
  EXPECT_TRUE(h().Accept(b3).accepted);
  EXPECT_EQ(ActiveState(chain(), false), before);
  EXPECT_TRUE(delivered_.empty());
  EXPECT_EQ(h().out.Peek(), "");
  EXPECT_FALSE(Active(chain(), b3));
}

TEST_F(Reorg, MoreWorkSwitchesAndDeliversOldestFirst) {
  const Block b3 = Side(a_[1]);
  ASSERT_TRUE(h().Accept(b3).accepted);
  const Block b4 = Side(b3);
  ASSERT_TRUE(h().Accept(b4).accepted);

  EXPECT_EQ(h().out.Take(), ReorgLine(4, b4));
  EXPECT_EQ(delivered_, (std::vector<std::string>{Hex(b3), Hex(b4)}));
  EXPECT_EQ(chain().TipHeight(), 4u);
  EXPECT_EQ(Hex(chain().Tip()), Hex(b4));
  EXPECT_FALSE(Active(chain(), a_[2]));
  EXPECT_TRUE(Active(chain(), b3));
  EXPECT_TRUE(Active(chain(), b4));
  // The old branch's coinbase left the unspent set; the new one's is in.
  EXPECT_FALSE(chain().GetUTXO(a_[2].transactions[0].GetTxID(), 0));
  EXPECT_TRUE(chain().GetUTXO(b4.transactions[0].GetTxID(), 0));
  EXPECT_EQ(h().err.Peek(), "");

  // And back again: the old branch is still registered.
  const Block a4 = Side(a_[2], {}, "a");
  ASSERT_TRUE(h().Accept(a4).accepted);
  EXPECT_EQ(Hex(chain().Tip()), Hex(b4));
  const Block a5 = Side(a4, {}, "a");
  ASSERT_TRUE(h().Accept(a5).accepted);
  EXPECT_EQ(h().out.Take(), ReorgLine(5, a5));
  EXPECT_EQ(Hex(chain().Tip()), Hex(a5));
  EXPECT_TRUE(Active(chain(), a_[2]));
  EXPECT_FALSE(Active(chain(), b4));
}

// A branch that must not connect: the state before the triggering block,
// active flags included, comes back exactly.
TEST_F(Reorg, FailedSwitchRestoresEverything) {
  struct Case {
    const char* name;
    bool bad_pow;
  };
  for (const auto& [c, window] : {std::pair{Case{"bad proof of work", true}, ChainRules().undo_window},
                                  std::pair{Case{"spend absent on the branch", false}, ChainRules().undo_window},
                                  std::pair{Case{"bad proof of work, rebuilt", true}, uint64_t{0}},
                                  std::pair{Case{"spend absent on the branch, rebuilt", false}, uint64_t{0}}}) {
    SCOPED_TRACE(c.name);
    undo_window_ = window;
    SetUp();
    Block b3;
    if (c.bad_pow) {
      b3 = Side(a_[1]);
      while (Blockchain::VerifyBlockPoW(b3)) ++b3.header.nonce;
      ASSERT_TRUE(h().Accept(b3, AcceptOptions{true, false, false}).accepted);
    } else {
      // Spends the coinbase of a3, which only the old branch has.
      const Transaction spend = kit::SignedSpend({kit::SpendInput{h().MinerCoin(3), h().miner}},
                                                 {kit::PayTo(kit::TestKey(2), 1000)});
      b3 = Side(a_[1], {spend});
      ASSERT_TRUE(h().Accept(b3).accepted);
    }
    const std::string before = ActiveState(chain());
    const Block b4 = Side(b3);
    const BlockVerdict v = h().Accept(b4);
    EXPECT_FALSE(v.accepted);
    EXPECT_EQ(v.reason, RejectReason::ReorgFailed);
    EXPECT_EQ(h().err.Peek(), "");
    EXPECT_EQ(h().out.Peek(), "");
    EXPECT_TRUE(delivered_.empty());
    // b4's own entry was added (inactive); nothing else differs.
    {
      std::string after = ActiveState(chain());
      const std::string b4_flag = "f " + Hex(b4) + " 0\n";
      auto pos = after.find(b4_flag);
      ASSERT_NE(pos, std::string::npos);
      after.erase(pos, b4_flag.size());
      EXPECT_EQ(after, before);
    }
    EXPECT_TRUE(chain().IsKnownBlock(b4.header.GetHash()));
    const BlockVerdict again = h().Accept(b4);
    EXPECT_FALSE(again.accepted);
    EXPECT_EQ(again.reason, RejectReason::DuplicateBlock);
    EXPECT_EQ(h().err.Peek(), "");
  }
}

TEST_F(Reorg, BranchSpendsItsOwnOutputsAndRepeatsOldTransactions) {
  // a4 confirms a spend of a1's coin; the branch confirms it again in b3
  // and then spends what b3 created.
  const Transaction t = kit::SignedSpend({kit::SpendInput{h().MinerCoin(1), h().miner}},
                                         {kit::PayTo(kit::TestKey(3), 5000)});
  const Block a4 = h().Mine({t});
  const Block b4 = Side(a_[2], {t});
  ASSERT_TRUE(h().Accept(b4).accepted);
  const Transaction u = kit::SignedSpend({kit::SpendInput{kit::CoinOf(t, 0, 4), kit::TestKey(3)}},
                                         {kit::PayTo(kit::TestKey(4), 4000)});
  const Block b5 = Side(b4, {u});
  ASSERT_TRUE(h().Accept(b5).accepted);
  EXPECT_EQ(Hex(chain().Tip()), Hex(b5));
  EXPECT_FALSE(chain().GetUTXO(t.GetTxID(), 0));
  const auto got = chain().GetUTXO(u.GetTxID(), 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->height, 5u);
  EXPECT_EQ(chain().GetBalance(kit::TestKey(4).GetP2PKHScript()), 4000u);
}

// Whether a branch block may pay what its coinbase pays depends on the
// supply on its own branch, judged when the branch connects.
TEST_F(Reorg, SupplyCapIsJudgedOnTheBranch) {
  ChainTestAccess(chain()).SetIssuedSupply(MAX_SUPPLY_UNITS - 100);
  BlockPlan last;
  last.coinbase_value = 100;
  const Block a4 = h().Mine(last);
  ASSERT_EQ(chain().IssuedSupply(), MAX_SUPPLY_UNITS);
  const Block b4 = h().Make([&] {
    BlockPlan p = last;
    p.parent = a_[2].header.GetHash();
    p.tag = "b";
    return p;
  }());
  ASSERT_TRUE(h().Accept(b4).accepted);
  const std::string before = ActiveState(chain());

  // On b4 the supply is at the cap: one more unit is refused there, and a
  // coinbase paying nothing is taken.
  BlockPlan one_more;
  one_more.parent = b4.header.GetHash();
  one_more.coinbase_outputs = std::vector<TxOutput>{{1, AddressToScript(VAULT_ADDRESS)}};
  const BlockVerdict refused = h().Accept(h().Make(one_more));
  EXPECT_EQ(refused.reason, RejectReason::ReorgFailed);
  EXPECT_EQ(Hex(chain().Tip()), Hex(a4));

  BlockPlan nothing = one_more;
  nothing.coinbase_outputs = std::vector<TxOutput>{{0, AddressToScript(VAULT_ADDRESS)}};
  const Block b5 = h().Make(nothing);
  ASSERT_TRUE(h().Accept(b5).accepted);
  EXPECT_EQ(Hex(chain().Tip()), Hex(b5));
  EXPECT_EQ(chain().IssuedSupply(), MAX_SUPPLY_UNITS);
  EXPECT_NE(ActiveState(chain()), before);
}

TEST_F(Reorg, BranchPrunedNearTheForkFails) {
  const Block side = Side(a_[0]);  // height 2, forks at 1
  ASSERT_TRUE(h().Accept(side).accepted);
  h().MineBlocks(SIDE_STORE_WINDOW + 1);
  ASSERT_FALSE(Stored(chain(), side));
  const std::string before = ActiveState(chain());
  std::vector<Block> connected;
  EXPECT_FALSE(ChainTestAccess(chain()).Reorganize(Hex(side), connected));
  EXPECT_TRUE(connected.empty());
  EXPECT_EQ(ActiveState(chain()), before);
  EXPECT_EQ(h().out.Peek(), "");
}

TEST_F(Reorg, SideBlocksLeaveTheStoreWithTheWindow) {
  // Heights 2-3 of the first branch leave the active chain.
  Block tip = a_[0];
  for (int i = 0; i < 3; ++i) {
    tip = Side(tip);
    ASSERT_TRUE(h().Accept(tip).accepted);
  }
  ASSERT_EQ(Hex(chain().Tip()), Hex(tip));
  h().MineBlocks(150);
  // A side block stored long after the switch, at a height still inside.
  const Block late = Side(chain().GetBlock(120), {}, "late");
  ASSERT_TRUE(h().Accept(late).accepted);
  auto check = [&](bool late_kept) {
    const uint64_t keep_from = chain().TipHeight() + 1 - SIDE_STORE_WINDOW;
    const std::vector<Block> stored = ChainTestAccess(chain()).StoredBlocks();
    for (const Block& b : stored) EXPECT_GE(b.height, keep_from) << Hex(b);
    EXPECT_EQ(stored.size(), SIDE_STORE_WINDOW + (late_kept ? 1 : 0));
    EXPECT_EQ(Stored(chain(), late), late_kept);
    for (const Block& old : {a_[1], a_[2]}) EXPECT_FALSE(Stored(chain(), old));
  };
  check(true);
  while (chain().TipHeight() + 1 - SIDE_STORE_WINDOW < late.height) h().MineBlocks(1);
  check(true);
  h().MineBlocks(1);
  check(false);
  h().MineBlocks(3);
  check(false);
}

TEST_F(Reorg, RebuildReportsAMissingBlock) {
  // A registered block whose copy is gone from both stores.
  const Block b3 = Side(a_[1]);
  ASSERT_TRUE(h().Accept(b3).accepted);
  const std::string after_register = ActiveState(chain());
  ChainTestAccess access(chain());
  access.EraseStoredBlock(b3.header.GetHash());
  EXPECT_FALSE(access.RebuildUTXOSet(Hex(b3)));
  EXPECT_EQ(h().err.Take(), "  [ERROR] RebuildUTXOSet: missing block " + Hex(b3).substr(0, 16) + "\n");
  EXPECT_TRUE(access.RebuildUTXOSet(Hex(a_[2])));
  EXPECT_EQ(ActiveState(chain()), after_register);
}

TEST_F(Reorg, AncestorChain) {
  const std::string unknown(64, 'e');
  ChainTestAccess access(chain());
  EXPECT_EQ(access.AncestorChain(unknown), std::vector<std::string>{unknown});
  const auto anc = access.AncestorChain(Hex(a_[2]));
  ASSERT_EQ(anc.size(), 4u);
  EXPECT_EQ(anc[0], Hex(a_[2]));
  EXPECT_EQ(anc[3], Hex(chain().GetBlock(0)));
}

// The parts of the state a chain built by plain commits must share.
std::string CommittedState(const Blockchain& c) {
  std::string s = ActiveState(c, false);
  return s;
}

TEST(ReorgDifferential, RandomSwitchesMatchAFreshChain) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    ChainHarness h;
    h.InsertGenesis();
    std::vector<Block> known;  // every accepted block
    known.push_back(h.chain.GetBlock(0));
    int reorgs = 0;
    for (int round = 0; round < 14; ++round) {
      // A parent among the last few blocks of any branch.
      const uint64_t tip = h.chain.TipHeight();
      std::vector<const Block*> parents;
      for (const auto& b : known) {
        if (b.height + 4 >= tip) parents.push_back(&b);
      }
      Block parent = *parents[rng() % parents.size()];
      const int len = 1 + static_cast<int>(rng() % 3);
      for (int i = 0; i < len; ++i) {
        BlockPlan s;
        s.parent = parent.header.GetHash();
        s.tag = "r" + std::to_string(round) + "." + std::to_string(i);
        s.miner_script = kit::TestKey(rng() % 3).GetP2PKHScript();
        s.coinbase_value = BLOCK_REWARD_UNITS + rng() % 50'000;
        // Spend the parent's miner coin (on this branch) now and then.
        const auto& pcb = parent.transactions[0];
        if (parent.height > 0 && rng() % 2) {
          const uint32_t vout = static_cast<uint32_t>(pcb.outputs.size() - 1);
          const UTXO coin = kit::CoinOf(pcb, vout, parent.height);
          for (uint32_t k = 0; k < 3; ++k) {
            if (coin.script_pubkey == kit::TestKey(k).GetP2PKHScript()) {
              s.txs.push_back(kit::SignedSpend({kit::SpendInput{coin, kit::TestKey(k)}},
                                               {kit::PayTo(kit::TestKey(5 + k), coin.value - 100)}));
            }
          }
        }
        const Block b = h.Make(s);
        const BlockVerdict v = h.Accept(b);
        ASSERT_TRUE(v.accepted) << RejectReasonText(v.reason) << h.err.Peek();
        known.push_back(b);
        parent = b;
      }
      const std::string out = h.out.Take();
      for (size_t p = out.find("[REORG]"); p != std::string::npos; p = out.find("[REORG]", p + 1)) ++reorgs;
    }
    EXPECT_GT(reorgs, 0);

    ChainHarness fresh;
    fresh.InsertGenesis();
    const std::vector<Block> active = h.chain.GetBlockRange(0, h.chain.TipHeight() + 1);
    for (size_t i = 1; i < active.size(); ++i) ASSERT_TRUE(fresh.Accept(active[i]).accepted) << i;
    EXPECT_EQ(CommittedState(h.chain), CommittedState(fresh.chain));

    // issued_supply_ is the sum of the minted parts of the active coinbases.
    uint64_t minted = 0;
    for (const auto& b : active) minted += Blockchain::MintedAmount(b.transactions[0].TotalOutput(), minted);
    EXPECT_EQ(h.chain.IssuedSupply(), minted);
  }
}

TEST(SideStoreCap, FloodStaysUnderTheCapAndAHeavierBranchStillWins) {
  ChainHarness h;
  h.InsertGenesis();
  h.MineBlocks(12);
  const uint64_t cap = 6'000;
  h.chain.SetSideStoreCap(cap);

  auto side_bytes = [&] {
    uint64_t n = 0;
    for (const Block& b : ChainTestAccess(h.chain).StoredBlocks()) {
      if (!Active(h.chain, b)) n += b.Serialize().size();
    }
    return n;
  };
  // Many light side blocks low in the chain, each a sibling of an active block.
  for (int i = 0; i < 120; ++i) {
    const Block parent = h.chain.GetBlock(1 + i % 8);
    BlockPlan s;
    s.parent = parent.header.GetHash();
    s.tag = "flood" + std::to_string(i);
    ASSERT_TRUE(h.Accept(h.Make(s)).accepted);
    ASSERT_LE(side_bytes(), cap);
  }
  EXPECT_EQ(h.chain.TipHeight(), 12u);
  for (uint64_t i = 0; i <= 12; ++i) {
    EXPECT_TRUE(Stored(h.chain, h.chain.GetBlock(i))) << i;
  }

  // A heavier branch from height 10, one block at a time.
  Block parent = h.chain.GetBlock(10);
  for (int i = 0; i < 4; ++i) {
    BlockPlan s;
    s.parent = parent.header.GetHash();
    s.tag = "heavy" + std::to_string(i);
    parent = h.Make(s);
    ASSERT_TRUE(h.Accept(parent).accepted) << i;
  }
  EXPECT_EQ(Hex(h.chain.Tip()), Hex(parent));
  EXPECT_EQ(h.chain.TipHeight(), 14u);
  EXPECT_LE(side_bytes(), cap);

  // An evicted block can be sent again.
  const Block again = [&] {
    BlockPlan s;
    s.parent = h.chain.GetBlock(1).header.GetHash();
    s.tag = "flood0";
    return h.Make(s);
  }();
  const BlockVerdict v = h.Accept(again);
  EXPECT_TRUE(v.accepted) << RejectReasonText(v.reason);
}

}  // namespace
}  // namespace murn
