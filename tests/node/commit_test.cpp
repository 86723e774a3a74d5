/*
 * Tests what a node does as each block commits. It credits the vault with fees, stores the tip,
 * supply, hash, bits and UTXO changes, and counts coinbase scripts per block. A failed store write
 * stops every later write and mining, and an exception in the commit callback is reported with its
 * height. Each test starts a TestNode in a scratch directory, mines through the nodetest helpers,
 * and then reads the stores and ledgers back. The fault tests swap in FaultyStores seams, so that
 * one store fails writes under a key prefix or throws on reads.
 */
#include <gtest/gtest.h>

#include "core/address.h"
#include "core/hex.h"
#include "kit/keys.h"
#include "kit/node_fixture.h"
#include "kit/spends.h"
#include "kit/wrapped_stores.h"
#include "node/murn_node_test_access.h"
#include "node/node_kit.h"
#include "storage/keys.h"

namespace murn {
namespace {

// tmp_ is declared before t_ because members are built in declaration order and t_ needs
// tmp_.path(); the directory therefore outlives the node.
class Commit : public ::testing::Test {
 protected:
  kit::ScratchDir tmp_{"node-commit"};
  kit::TestNode t_{tmp_.path()};
};

TEST_F(Commit, VaultIsCreditedWithTheFeesOfBlocksBeyondTheirCoinbase) {
  MurnNode& n = t_.Start();
  nodetest::MineBlocks(n, 2);
  kit::BlockPlan coinbase_only;
  // A coinbase asking for this value in a block with no other transaction leaves the vault
  // untouched.
  coinbase_only.coinbase_value = 200'000'000;
  nodetest::Mine(n, coinbase_only);
  EXPECT_EQ(n.Vault().total_deposited_, 0u);

  kit::BlockPlan with_tx = coinbase_only;
  // With one token carrier and the same coinbase value, the vault takes exactly one deposit.
  with_tx.txs.push_back(kit::TokenCarrier("hello"));
  const Block b = nodetest::Mine(n, with_tx);
  ASSERT_EQ(n.Vault().log_.size(), 1u);
  EXPECT_EQ(n.Vault().total_deposited_, 9'741'249u);
  EXPECT_EQ(n.Vault().log_[0].amount, 9'741'249u);
  EXPECT_EQ(n.Vault().log_[0].kind, "deposit");
  // The deposit's description names the height of the block whose fees it carries.
  EXPECT_EQ(n.Vault().log_[0].description, "fees block " + std::to_string(b.height));

  // Through the reward exactly: nothing above it.
  kit::BlockPlan at_reward;
  // The plan sets no coinbase_value here, so the vault log stays at its single entry.
  at_reward.txs.push_back(kit::TokenCarrier("again"));
  nodetest::Mine(n, at_reward);
  EXPECT_EQ(n.Vault().log_.size(), 1u);
}

TEST_F(Commit, StoresTheTipWithTheSupplyThroughTheBlock) {
  MurnNode& n = t_.Start();
  nodetest::MineBlocks(n, 3);
  kit::BlockPlan big;
  big.coinbase_value = 5 * BLOCK_REWARD_UNITS;  // mints one subsidy only
  const Block b = nodetest::Mine(n, big);
  auto tip = n.Stores().ReadChainTip();
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->tip_hex, HashToHex(b.header.GetHash()));
  // Three blocks from MineBlocks plus this one put the tip at height 4.
  EXPECT_EQ(tip->height, 4u);
  // Four subsidies are recorded, because the oversized coinbase still counts as one.
  EXPECT_EQ(tip->supply, 4 * BLOCK_REWARD_UNITS);
  // The stored supply, the chain's issued supply and the staking ledger must all agree.
  EXPECT_EQ(tip->supply, n.Chain().IssuedSupply());
  EXPECT_EQ(n.Staking().current_supply_, 4 * BLOCK_REWARD_UNITS);
  EXPECT_EQ(n.Stores().ReadHashAtHeight(4), HashToHex(b.header.GetHash()));
  // The index keeps the header bits as a decimal string under the block's hash.
  EXPECT_EQ(n.Stores().index_->Get(db::BlockBitsKey(HashToHex(b.header.GetHash()))), std::to_string(b.header.bits));
  // Every created output is stored, every spent one removed.
  const Transaction& cb = b.transactions[0];
  for (uint32_t i = 0; i < cb.outputs.size(); ++i) {
    EXPECT_TRUE(n.Stores().utxo_->Has(db::UtxoKey(cb.GetTxID(), i)));
  }
  // Spends the last coinbase output of block 4, signed with TestKey(0), and pays coin.value minus
  // 1000 to TestKey(1).
  const UTXO coin = kit::CoinOf(cb, static_cast<uint32_t>(cb.outputs.size() - 1), 4);
  kit::BlockPlan spend;
  spend.txs.push_back(kit::SignedSpend({{coin, kit::TestKey(0)}}, {kit::PayTo(kit::TestKey(1), coin.value - 1000)}));
  const Block s = nodetest::Mine(n, spend);
  EXPECT_FALSE(n.Stores().utxo_->Has(db::UtxoKey(coin.txid, coin.vout)));
  EXPECT_TRUE(n.Stores().utxo_->Has(db::UtxoKey(s.transactions[1].GetTxID(), 0)));
}

TEST_F(Commit, CountsEachCoinbaseScriptOncePerBlock) {
  MurnNode& n = t_.Start();
  nodetest::MineBlocks(n, 1);
  const Bytes vault = AddressToScript(VAULT_ADDRESS);
  const Bytes a = kit::TestKey(5).GetP2PKHScript();
  const Bytes b = kit::TestKey(6).GetP2PKHScript();
  // A 30-byte script of repeated bytes, which the per-miner count must skip.
  const Bytes odd(30, 0x51);
  // The count for b is seeded with a non-numeric value; the asserts show it is read as zero.
  n.Stores().index_->Put(db::MinerCountKey(b), "abc");
  kit::BlockPlan plan;
  // Script a appears twice in one coinbase, yet after two blocks its count is 2, so it is counted
  // once per block.
  plan.coinbase_outputs = std::vector<TxOutput>{{1000, vault}, {500, a}, {500, a}, {10, odd}, {10, b}};
  nodetest::Mine(n, plan);
  nodetest::Mine(n, plan);
  EXPECT_EQ(n.Stores().index_->Get(db::MinerCountKey(a)), "2");
  EXPECT_EQ(n.Stores().index_->Get(db::MinerCountKey(b)), "2");  // "abc" read as none
  // The vault's script never gets a miner count.
  EXPECT_FALSE(n.Stores().index_->Has(db::MinerCountKey(vault)));
  EXPECT_FALSE(n.Stores().index_->Has(db::MinerCountKey(odd)));
}

TEST_F(Commit, FailedPersistenceStepStopsAllLaterWrites) {
  // Each row names the failing step, the key prefix made to fail, the store holding it, and which
  // of the three writes for block 6 still land.
  const struct {
    const char* step;
    const char* prefix;
    int store;  // 0 blocks, 1 utxo, 2 index
    bool block_stored, utxo_stored, index_stored;
  } cases[] = {
      {"blocks", "b:", 0, false, false, false},
      {"utxo", "u:", 1, true, false, false},
      {"block index", "idx:", 2, true, true, false},
      {"chain tip", "chain:", 2, true, true, true},
  };
  // Every case gets a fresh directory and node, so no earlier case's failure carries over.
  for (const auto& c : cases) {
    kit::ScratchDir tmp("node-fault");
    kit::TestNode t(tmp.path());
    kit::FaultyStores f;
    MurnNode& n = t.Start(f.Seams(tmp.path()));
    nodetest::MineBlocks(n, 5);
    const std::string tip5 = n.Stores().ReadChainTip()->tip_hex;
    // Mining is switched on so the test can check that a persistence failure switches it off.
    MurnNodeTestAccess(n).SetMining(true);
    // From here on, writes under c.prefix in the chosen store fail.
    f.at(c.store)->FailPrefix(c.prefix);

    Block b6;
    std::string err;
    {
      kit::ConsoleCapture cap;
      b6 = nodetest::Mine(n);
      err = cap.Err();
    }
    EXPECT_EQ(err, std::string("  [ERR] Block persistence failed at height 6 (") + c.step +
                       " write failed); mining stopped\n");
    EXPECT_TRUE(n.PersistFailed()) << c.step;
    EXPECT_FALSE(n.IsMining()) << c.step;
    const std::string hex6 = HashToHex(b6.header.GetHash());
    EXPECT_EQ(n.Stores().blocks_->Has(db::BlockKey(hex6)), c.block_stored) << c.step;
    EXPECT_EQ(n.Stores().utxo_->Has(db::UtxoKey(b6.transactions[0].GetTxID(), 0)), c.utxo_stored) << c.step;
    EXPECT_EQ(n.Stores().index_->Has(db::HeightIndexKey(6)), c.index_stored) << c.step;
    // In every case the stored tip stays at block 5, even when the index already holds height 6.
    EXPECT_EQ(n.Stores().ReadChainTip()->tip_hex, tip5) << c.step;
    // The ledgers and the vault still follow the chain.
    EXPECT_EQ(MurnNodeTestAccess(n).LedgerHeight(), 6u);

    // Healthy stores again: nothing more is written.
    f.at(c.store)->Heal();
    // After the store heals, block 7 is still not written: the failure flag keeps persistence off.
    const Block b7 = nodetest::Mine(n);
    EXPECT_FALSE(n.Stores().blocks_->Has(db::BlockKey(HashToHex(b7.header.GetHash())))) << c.step;
    EXPECT_FALSE(n.Stores().index_->Has(db::HeightIndexKey(7))) << c.step;
    EXPECT_EQ(n.Stores().ReadChainTip()->tip_hex, tip5) << c.step;

    // On restart the chain replays only through height 5, and the stray block 6 data raises no
    // error.
    MurnNode& r = t.Restart();
    EXPECT_EQ(r.Chain().TipHeight(), 5u) << c.step;
    EXPECT_NE(t.out().find("  Chain replayed from disk: height=5 "), std::string::npos) << c.step << t.out();
    EXPECT_EQ(t.err(), "") << c.step;
  }
}

TEST_F(Commit, ExceptionInsideTheCallbackIsReportedWithItsHeight) {
  kit::FaultyStores f;
  MurnNode& n = t_.Start(f.Seams(tmp_.path()));
  nodetest::MineBlocks(n, 2);
  // Only reads of the blocks store throw, so block 3 is still committed in memory and the failure
  // surfaces inside on_commit_.
  f.blocks->ThrowOnGet(true);  // the tip write reads the blocks store
  std::string err;
  {
    kit::ConsoleCapture cap;
    nodetest::Mine(n);
    err = cap.Err();
  }
  // The report gives the commit height and the store's own error text.
  EXPECT_EQ(err, "  [ERROR] on_commit_ exception at height 3: LevelDB get error: IO error: injected fault\n");
  f.blocks->Heal();
}

}  // namespace
}  // namespace murn
