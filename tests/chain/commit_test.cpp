// Connecting blocks: unspent outputs, supply counters, miner statistics,
// the side store and the delivery to the commit hook.
#include <gtest/gtest.h>

#include <shared_mutex>
#include <stdexcept>

#include "chain/chain_test_access.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "core/network_config.h"
#include "kit/chain_fixture.h"
#include "kit/keys.h"
#include "kit/spends.h"

namespace murn {
namespace {

using kit::BlockPlan;

// Built once on first use from VAULT_ADDRESS and then shared by every caller.
const Bytes& Vault() {
  static const Bytes v = AddressToScript(VAULT_ADDRESS);
  return v;
}

class Commit : public kit::ChainFixture {};

// A coinbase above the reward adds only the reward to the issued supply; the 500 above it counts
// as fees. A coinbase below the reward adds its full value and no fees.
TEST_F(Commit, SupplyAndFeeCounters) {
  EXPECT_EQ(chain().IssuedSupply(), 0u);  // the genesis coinbase pays 0
  BlockPlan plan;
  plan.coinbase_value = BLOCK_REWARD_UNITS + 500;
  h().Mine(plan);
  EXPECT_EQ(chain().IssuedSupply(), BLOCK_REWARD_UNITS);
  EXPECT_EQ(chain().FeeTotal(), 500u);
  plan.coinbase_value = 1'000;
  h().Mine(plan);
  EXPECT_EQ(chain().IssuedSupply(), BLOCK_REWARD_UNITS + 1'000);
  EXPECT_EQ(chain().FeeTotal(), 500u);
}

// The rows show the minted amount as the smallest of the coinbase value, one block reward and the
// room left under MAX_SUPPLY_UNITS. For example, with only 10 units of room, a full reward mints
// 10.
TEST(MintedAmountTest, AtMostOneSubsidyAndNeverPastTheCap) {
  EXPECT_EQ(Blockchain::MintedAmount(0, 0), 0u);
  EXPECT_EQ(Blockchain::MintedAmount(5, 0), 5u);
  EXPECT_EQ(Blockchain::MintedAmount(MAX_COINBASE_UNITS, 0), BLOCK_REWARD_UNITS);
  EXPECT_EQ(Blockchain::MintedAmount(BLOCK_REWARD_UNITS, MAX_SUPPLY_UNITS - 10), 10u);
  EXPECT_EQ(Blockchain::MintedAmount(BLOCK_REWARD_UNITS, MAX_SUPPLY_UNITS), 0u);
}

// A block counts once per script; its height is listed once per output
// paying the script, which is what the participants count.
TEST_F(Commit, MinerStatisticsCountABlockOncePerScriptAndAHeightPerOutput) {
  // Worked case: block 1 pays the miner twice, and block 2 pays the miner by default. That gives
  // the miner a block count of 2 but heights {1, 1, 2}. The vault and the 23-byte script are never
  // counted, so only two scripts appear.
  const Bytes miner = h().miner.GetP2PKHScript();
  const Bytes other = kit::TestKey(9).GetP2PKHScript();
  const Bytes short23(23, 0x01);
  BlockPlan plan;
  plan.coinbase_outputs = std::vector<TxOutput>{{20'000'000, Vault()},     {20'000'000, Vault()},
                                                {50'000'000, miner},       {50'000'000, miner},
                                                {1'000, short23},          {1'000, other}};
  h().Mine(plan);
  h().Mine();
  const auto counts = chain().MinerBlockCounts();
  EXPECT_EQ(counts.at(BytesToHex(miner)), 2u);
  EXPECT_EQ(chain().MinerHeights(BytesToHex(miner)), (std::vector<uint64_t>{1, 1, 2}));
  EXPECT_EQ(counts.at(BytesToHex(other)), 1u);
  EXPECT_EQ(counts.count(BytesToHex(Vault())), 0u);
  EXPECT_EQ(counts.count(BytesToHex(short23)), 0u);
  EXPECT_EQ(counts.size(), 2u);
}

// Within the block, b spends a's output 0, so both that output and the miner's coin are gone. Only
// b's output remains, stamped with height 2. Key 1 ends with a zero balance even though it was
// paid inside this block.
TEST_F(Commit, OutputsAreAddedBeforeInputsAreErased) {
  h().MineBlocks(1);
  // Chained spends in one block: verification refuses the second (its input
  // is not in the set yet), but a block that skips the checks connects it.
  Transaction a = kit::SignedSpend({{h().MinerCoin(1), h().miner}}, {kit::PayTo(kit::TestKey(1), 5'000)});
  Transaction b = kit::SignedSpend({{kit::CoinOf(a, 0), kit::TestKey(1)}}, {kit::PayTo(kit::TestKey(2), 4'000)});
  BlockPlan plan;
  plan.txs = {a, b};
  Block blk = h().Make(plan);
  ASSERT_TRUE(h().Accept(blk, {false, true, false}).accepted);
  EXPECT_FALSE(chain().GetUTXO(a.GetTxID(), 0).has_value());
  EXPECT_FALSE(chain().GetUTXO(h().MinerCoin(1).txid, 1).has_value());
  auto out = chain().GetUTXO(b.GetTxID(), 0);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->height, 2u);
  EXPECT_EQ(chain().GetBalance(kit::TestKey(1).GetP2PKHScript()), 0u);
  EXPECT_EQ(chain().GetBalance(kit::TestKey(2).GetP2PKHScript()), 4'000u);
}

// 150 mined blocks plus genesis make 151 heights. Keeping SIDE_STORE_WINDOW (101) leaves heights
// 50 through 150 in the side store. The index, by contrast, keeps all 151 entries, each still
// marked active at its own height.
TEST_F(Commit, SideStoreKeepsTheLast101Heights) {
  h().MineBlocks(150);
  const uint64_t keep_from = chain().TipHeight() + 1 - SIDE_STORE_WINDOW;
  const std::vector<Block> stored = ChainTestAccess(chain()).StoredBlocks();
  EXPECT_EQ(stored.size(), SIDE_STORE_WINDOW);
  for (const Block& b : stored) EXPECT_GE(b.height, keep_from);
  EXPECT_EQ(chain().Counts().registered, 151u);  // the index is never pruned
  for (uint64_t i = 0; i <= chain().TipHeight(); ++i) {
    const Block b = chain().GetBlock(i);
    const auto e = chain().IndexEntry(b.header.GetHash());
    ASSERT_TRUE(e);
    EXPECT_TRUE(e->in_active_chain);
    EXPECT_EQ(e->height, i);
    EXPECT_EQ(b.height, i);
  }
  EXPECT_EQ(chain().TipHeight(), 150u);
}

// Genesis bits 0x1f00ffff give a work of 65,537. Each regtest block at 0x207fffff adds 2, so after
// 3 blocks the tip holds 65,537 + 6.
TEST_F(Commit, ChainWorkAddsEachBlocksOwnWork) {
  h().MineBlocks(3);
  const ChainIndexEntry genesis = *chain().IndexEntry(chain().GetBlock(0).header.GetHash());
  const ChainIndexEntry tip = *chain().IndexEntry(chain().GetBlock(3).header.GetHash());
  EXPECT_EQ(genesis.chain_work, Uint256::FromU64(65'537));  // genesis bits 0x1f00ffff
  EXPECT_EQ(tip.chain_work, Uint256::FromU64(65'537 + 3 * 2));
  EXPECT_EQ(tip.bits, 0x207fffffu);
}

// Copies of one commit hook call's arguments, so they can be checked after the call returns.
struct Delivery {
  Block block;
  SpentList spent;
  std::vector<UTXO> created;
};

// The genesis block gets an extra transaction whose input looks like a spend. Height 0 still
// reports no spends. Its created list holds both the coinbase output and that transaction's
// zero-value output.
TEST(CommitHook, GenesisAndLaterDeliveries) {
  kit::ChainHarness h;
  std::vector<Delivery> got;
  h.chain.SetCommitHook([&](const Block& b, const SpentList& s, const std::vector<UTXO>& c) {
    got.push_back({b, s, c});
  });
  // A first block that holds a spend-shaped input still delivers no spends.
  Block g = CreateGenesisBlock();
  Transaction odd;
  odd.inputs.push_back(TxInput{Bytes32{}, 3, {}, 0});
  odd.outputs.push_back(TxOutput{0, {}});
  g.transactions.push_back(odd);
  g.header.merkle_root = ComputeMerkleRoot(g.transactions);
  ASSERT_TRUE(h.chain.AddBlockDirect(g, true, true));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].spent.empty());
  EXPECT_EQ(got[0].created.size(), 2u);  // zero-value outputs included
  EXPECT_EQ(got[0].block.height, 0u);

  h.MineBlocks(1);
  const Transaction pay = kit::SignedSpend({{h.MinerCoin(1), h.miner}},
                                          {kit::PayTo(kit::TestKey(4), 10), TxOutput{0, kit::OpReturnScript("m")}});
  const Transaction carrier = kit::TokenCarrier("MURN_TOKEN|t");
  const Block b = h.Mine({pay, carrier});
  ASSERT_EQ(got.size(), 3u);
  const Delivery& d = got[2];
  EXPECT_EQ(d.block.height, 2u);
  EXPECT_EQ(d.block.header.GetHash(), b.header.GetHash());
  ASSERT_EQ(d.spent.size(), 1u);  // neither the coinbase nor the carrier
  EXPECT_EQ(d.spent[0].first, h.MinerCoin(1).txid);
  EXPECT_EQ(d.spent[0].second, h.MinerCoin(1).vout);
  // Coinbase (2) + payment (2, one OP_RETURN) + carrier (1).
  ASSERT_EQ(d.created.size(), 5u);
  EXPECT_EQ(d.created[3].script_pubkey, kit::OpReturnScript("m"));
  EXPECT_EQ(d.created[3].value, 0u);
  EXPECT_EQ(d.created[4].txid, carrier.GetTxID());
  for (const auto& u : d.created) EXPECT_EQ(u.height, 2u);
}

// A throwing hook only produces a message on the error stream. Genesis and later blocks use
// different message formats: the later ones include the height, and non-standard exceptions get
// the "unknown" wording. The tip still reaches 2.
TEST(CommitHook, ExceptionsAreReportedAndTheBlockStaysCommitted) {
  kit::ChainHarness h;
  h.chain.SetCommitHook([](const Block& b, const SpentList&, const std::vector<UTXO>&) {
    if (b.height == 0) throw std::runtime_error("disk full");
    if (b.height == 1) throw std::runtime_error("boom");
    throw 42;
  });
  h.InsertGenesis();
  EXPECT_EQ(h.err.Take(), "  [on_commit genesis] exception: disk full\n");
  h.Mine();
  EXPECT_EQ(h.err.Take(), "  [on_commit] exception at height 1: boom\n");
  h.Mine();
  EXPECT_EQ(h.err.Take(), "  [on_commit] unknown exception at height 2\n");
  EXPECT_EQ(h.chain.TipHeight(), 2u);

  kit::ChainHarness g;
  g.chain.SetCommitHook([](const Block&, const SpentList&, const std::vector<UTXO>&) { throw 1; });
  g.InsertGenesis();
  EXPECT_EQ(g.err.Take(), "  [on_commit genesis] unknown exception\n");
}

// Cases at height 5 (and at genesis) show the vault must receive at least a tenth of the total.
// 100 of 1,000 passes and 99 fails, and 9 of 19 spread over several outputs also passes. At height
// 200, an all-vault coinbase passes while a 900/100 vault/miner split fails. A coinbase fails if
// it has no outputs, has only a zero-value output, is missing entirely, or has a second input.
TEST(CoinbaseSplit, Rule) {
  auto block = [](uint64_t height, std::vector<TxOutput> outs) {
    Block b;
    Transaction cb;
    cb.inputs.push_back(TxInput{Bytes32{}, NULL_PREV_INDEX, {'c'}, 0xFFFFFFFF});
    cb.outputs = std::move(outs);
    b.transactions.push_back(cb);
    b.height = height;
    return b;
  };
  const Bytes miner = kit::TestKey(1).GetP2PKHScript();
  EXPECT_TRUE(Blockchain::ValidateCoinbaseOutputs(block(5, {{100, Vault()}, {900, miner}})));
  EXPECT_FALSE(Blockchain::ValidateCoinbaseOutputs(block(5, {{99, Vault()}, {901, miner}})));
  EXPECT_TRUE(Blockchain::ValidateCoinbaseOutputs(block(0, {{100, Vault()}, {900, miner}})));
  EXPECT_FALSE(Blockchain::ValidateCoinbaseOutputs(block(0, {{1'000, miner}})));
  EXPECT_TRUE(Blockchain::ValidateCoinbaseOutputs(block(5, {{9, Vault()}, {5, miner}, {5, miner}})));
  EXPECT_TRUE(Blockchain::ValidateCoinbaseOutputs(block(200, {{600, Vault()}, {400, Vault()}})));
  EXPECT_FALSE(Blockchain::ValidateCoinbaseOutputs(block(200, {{900, Vault()}, {100, miner}})));
  EXPECT_FALSE(Blockchain::ValidateCoinbaseOutputs(block(5, {})));
  EXPECT_FALSE(Blockchain::ValidateCoinbaseOutputs(block(5, {{0, Vault()}})));
  EXPECT_FALSE(Blockchain::ValidateCoinbaseOutputs(Block{}));
  Block two_inputs = block(5, {{100, Vault()}, {900, miner}});
  two_inputs.transactions[0].inputs.push_back(two_inputs.transactions[0].inputs[0]);
  EXPECT_FALSE(Blockchain::ValidateCoinbaseOutputs(two_inputs));
}

// Only regtest fixes its difficulty, at 0x207fffff. Testnet and mainnet leave fixed_bits empty and
// retarget instead. No network has checkpoints.
TEST(Rules, PerNetwork) {
  EXPECT_TRUE(Blockchain::GetCheckpoints().empty());
  const ChainRules reg = ChainRules::ForNetwork(RegtestConfig());
  EXPECT_EQ(reg.fixed_bits, std::optional<uint32_t>(0x207fffff));
  EXPECT_TRUE(reg.checkpoints.empty());
  EXPECT_FALSE(ChainRules::ForNetwork(TestnetConfig()).fixed_bits.has_value());
  EXPECT_FALSE(ChainRules::ForNetwork(MainnetConfig()).fixed_bits.has_value());
  EXPECT_GT(ChainRules().clock(), 1'751'328'000u);
}

}  // namespace
}  // namespace murn
