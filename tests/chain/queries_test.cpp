// Read queries and the per-script index behind them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <shared_mutex>
#include <stdexcept>

#include "chain/chain_test_access.h"
#include "core/address.h"
#include "core/hex.h"
#include "kit/chain_fixture.h"
#include "kit/keys.h"
#include "kit/spends.h"

namespace murn {
namespace {

using kit::BlockPlan;

class Queries : public kit::ChainFixture {};

// Seven active blocks hold heights 0 to 6, so height 7 is the first that GetBlock refuses;
// ADD_FAILURE is reached only if that call returns without throwing.
TEST_F(Queries, BlocksByHeightHashAndRange) {
  h().MineBlocks(6);  // 7 active blocks
  EXPECT_EQ(chain().GetBlock(6).height, 6u);
  try {
    chain().GetBlock(7);
    ADD_FAILURE() << "no throw";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Block height out of range");
  }
  // The range starts at height 5 and asks for 3 blocks, but only heights 5 and 6 exist, so the
  // answer is cut at the tip. A start past the tip, or a count of 0, gives an empty range.
  auto range = chain().GetBlockRange(5, 3);
  ASSERT_EQ(range.size(), 2u);
  EXPECT_EQ(range[0].height, 5u);
  EXPECT_EQ(range[1].height, 6u);
  EXPECT_TRUE(chain().GetBlockRange(7, 3).empty());
  EXPECT_TRUE(chain().GetBlockRange(0, 0).empty());

  const Block b3 = chain().GetBlock(3);
  auto by_hash = chain().GetBlockByHash(b3.header.GetHash());
  ASSERT_TRUE(by_hash.has_value());
  EXPECT_EQ(by_hash->height, 3u);
  EXPECT_FALSE(chain().GetBlockByHash(Bytes32{}).has_value());
  // This side block hangs off height 5 and so sits at height 6 beside the active tip. IsKnownBlock
  // finds it, while GetBlockByHash answers only for blocks on the active chain.
  BlockPlan side;
  side.parent = chain().GetBlock(5).header.GetHash();
  side.tag = "side";
  const Block s = h().Mine(side);
  EXPECT_FALSE(chain().GetBlockByHash(s.header.GetHash()).has_value());
  EXPECT_TRUE(chain().IsKnownBlock(s.header.GetHash()));
  EXPECT_FALSE(chain().IsKnownBlock(Bytes32{}));
}

// Without InsertGenesis the harness chain holds no block. Tip throws, while GetBlockRange and
// TipHeader report the empty chain as empty results.
TEST(QueriesEmpty, TipOfEmptyChainThrows) {
  kit::ChainHarness h;
  try {
    h.chain.Tip();
    ADD_FAILURE() << "no throw";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "Chain is empty");
  }
  EXPECT_TRUE(h.chain.GetBlockRange(0, 5).empty());
  EXPECT_FALSE(h.chain.TipHeader().has_value());
}

// The four outputs (10, 30, 50, 30 at vouts 0 to 3) come back largest first, so the 50 from vout 2
// leads. Height 2 is the block mined after genesis and one empty block.
TEST_F(Queries, OutputsOfAScriptLargestFirst) {
  h().MineBlocks(1);
  const auto k = kit::TestKey(5);
  const Transaction pay =
      kit::SignedSpend({{h().MinerCoin(1), h().miner}},
                       {kit::PayTo(k, 10), kit::PayTo(k, 30), kit::PayTo(k, 50), kit::PayTo(k, 30)});
  h().Mine({pay});
  const auto outs = chain().GetUTXOsForScript(k.GetP2PKHScript());
  ASSERT_EQ(outs.size(), 4u);
  EXPECT_EQ(outs[0].value, 50u);
  EXPECT_EQ(outs[1].value, 30u);
  EXPECT_EQ(outs[2].value, 30u);
  EXPECT_EQ(outs[3].value, 10u);
  EXPECT_EQ(outs[0].vout, 2u);
  EXPECT_EQ(outs[0].height, 2u);
  EXPECT_EQ(chain().GetBalance(k.GetP2PKHScript()), 120u);
  // Lookup is by transaction id and output index: vout 3 is the second 30, and vout 4 lies past
  // the last output.
  auto u = chain().GetUTXO(pay.GetTxID(), 3);
  ASSERT_TRUE(u.has_value());
  EXPECT_EQ(u->value, 30u);
  EXPECT_FALSE(chain().GetUTXO(pay.GetTxID(), 4).has_value());
  // The genesis output has an empty script.
  EXPECT_EQ(chain().GetUTXOsForScript({}).size(), 1u);
  EXPECT_TRUE(chain().GetUTXOsForScript(Bytes{0x51}).empty());

  // The bounded form copies the largest ones and counts them all.
  for (size_t limit : {0u, 1u, 3u, 4u, 10u}) {
    const ScriptOutputs some = chain().GetUTXOsForScript(k.GetP2PKHScript(), limit);
    EXPECT_EQ(some.count, 4u);
    EXPECT_EQ(some.total, 120u);
    ASSERT_EQ(some.utxos.size(), std::min<size_t>(limit, 4));
    for (size_t i = 0; i < some.utxos.size(); ++i) EXPECT_EQ(some.utxos[i].value, outs[i].value) << limit;
  }
  const ScriptOutputs none = chain().GetUTXOsForScript(Bytes{0x51}, 5);
  EXPECT_EQ(none.count + none.total + none.utxos.size(), 0u);
  const auto tip = chain().TipHeader();
  ASSERT_TRUE(tip.has_value());
  EXPECT_EQ(tip->height, 2u);
  EXPECT_EQ(tip->hash, chain().Tip().GetHash());
  EXPECT_EQ(tip->header, chain().Tip().header);
}

// Two mined blocks leave the miner two rewards less a tenth each. The rich list shows that amount
// in whole coins, dividing units by 1e8, next to a main-network address beginning with 'M'.
TEST_F(Queries, RichListShowsMainNetworkAddressesOfPayToKeyHashOnly) {
  h().MineBlocks(2);
  EXPECT_TRUE(chain().GetTopHolders(0).empty());
  const auto top = chain().GetTopHolders(10);
  ASSERT_EQ(top.size(), 2u);  // the miner and the vault; the genesis' empty script is left out
  EXPECT_EQ(top[0].first, PubKeyToAddress(h().miner.pubkey, false));
  EXPECT_EQ(top[0].first[0], 'M');
  EXPECT_DOUBLE_EQ(top[0].second, 2.0 * (BLOCK_REWARD_UNITS - BLOCK_REWARD_UNITS / 10) / 1e8);
  EXPECT_EQ(top[1].first, VAULT_ADDRESS);
  EXPECT_EQ(chain().GetTopHolders(1).size(), 1u);

  // Scripts richer than the vault are 25 bytes long but not P2PKH: passed over, and
  // the ranking goes on below them.
  BlockPlan plan;
  // Three coinbase outputs of 60,000,000 units each pay 25-byte scripts of 0x51 that differ only
  // in their last byte. Asking for 2 holders still gives the miner and then the vault, so scripts
  // that are not P2PKH do not use up the limit.
  plan.skip_pow = true;
  Bytes odd(25, 0x51);
  std::vector<TxOutput> outs;
  for (uint8_t i = 0; i < 3; ++i) {
    odd[24] = i;
    outs.push_back(TxOutput{60'000'000, odd});  // above the vault, below the miner
  }
  plan.coinbase_outputs = outs;
  ASSERT_TRUE(h().Accept(h().Make(plan), AcceptOptions{true, false, false}).accepted);
  const auto again = chain().GetTopHolders(2);
  ASSERT_EQ(again.size(), 2u);
  EXPECT_EQ(again[0].first, top[0].first);
  EXPECT_EQ(again[1].first, VAULT_ADDRESS);
}

// Blocks mined are counted under the hex of the miner's script; a key that never mined counts 0.
TEST_F(Queries, MinerCountsAndActiveWindows) {
  const std::string miner = BytesToHex(h().miner.GetP2PKHScript());
  h().MineBlocks(3);
  EXPECT_EQ(chain().GetBlocksMined(miner), 3u);
  EXPECT_EQ(chain().GetBlocksMined(BytesToHex(kit::TestKey(8).GetP2PKHScript())), 0u);
  // SetMinerHeights writes heights straight into the index. Windows are 1440 heights long and step
  // down from the end height. For end 2879 and count 2 they are [1440, 2879] and [0, 1439], and
  // only the second holds height 0, giving 1. A count of 1 checks only the upper window, giving 0.
  // End 1438 cannot hold one full window, giving 0.
  ChainTestAccess(chain()).SetMinerHeights("only0", {0});
  ChainTestAccess(chain()).SetMinerHeights("empty", {});
  EXPECT_EQ(chain().GetActiveWindowCount("only0", 2, 2879), 1u);
  EXPECT_EQ(chain().GetActiveWindowCount("only0", 1, 2879), 0u);
  EXPECT_EQ(chain().GetActiveWindowCount("only0", 5, 1438), 0u);
  EXPECT_EQ(chain().GetActiveWindowCount("only0", 0, 2879), 0u);
  EXPECT_EQ(chain().GetActiveWindowCount("empty", 3, 2879), 0u);
  EXPECT_EQ(chain().GetActiveWindowCount("absent", 3, 2879), 0u);
  EXPECT_EQ(chain().GetActiveWindowCount(miner, 1, 1439), 1u);
  // A huge count or end height answers at once.
  EXPECT_EQ(chain().GetActiveWindowCount("only0", ~0ull, 2879), 1u);
  EXPECT_EQ(chain().GetActiveWindowCount("only0", ~0ull, ~0ull), 0u);
}

TEST_F(Queries, ActiveWindowsAgreeWithAPlainWalk) {
  // The fixed seed makes every round repeatable. Heights only grow, by steps of 0 to 2999, so a
  // miner may hold the same height twice and up to 11 heights in all.
  std::mt19937_64 rng(7);
  for (int round = 0; round < 40; ++round) {
    std::vector<uint64_t> heights;
    uint64_t x = rng() % 500;
    for (int i = 0; i < static_cast<int>(rng() % 12); ++i) heights.push_back(x += rng() % 3'000);
    ChainTestAccess(chain()).SetMinerHeights("k", heights);
    const uint64_t end = rng() % 20'000, count = rng() % 16;
    uint64_t want = 0;
    // This reference walk checks window k only while it fits above height 0, that is while end >=
    // 1440k + 1439, and adds 1 for each window holding any height.
    for (uint64_t k = 0; k < count && end >= 1440 * k + 1439; ++k) {
      const uint64_t hi = end - 1440 * k, lo = hi - 1439;
      want += std::any_of(heights.begin(), heights.end(), [&](uint64_t v) { return v >= lo && v <= hi; });
    }
    EXPECT_EQ(chain().GetActiveWindowCount("k", count, end), want) << "end " << end << " count " << count;
  }
}

// After random commits, every script answers what a scan of the unspent
// set answers.
TEST_F(Queries, ScriptIndexMatchesAFullScan) {
  std::mt19937_64 rng(42);
  std::vector<RealKeyPair> keys;
  for (uint32_t i = 0; i < 5; ++i) keys.push_back(kit::TestKey(100 + i));
  const Bytes bare{0x51}, empty;
  const Bytes op_return = kit::OpReturnScript("memo");

  std::vector<kit::SpendInput> wallet;  // spendable P2PKH coins with their keys
  h().MineBlocks(4);
  for (uint64_t hgt = 1; hgt <= 4; ++hgt) wallet.push_back({h().MinerCoin(hgt), h().miner});

  // A block carries at most 4 transactions, each spending 1 or 2 wallet coins.
  for (int round = 0; round < 25; ++round) {
    std::vector<Transaction> txs;
    std::vector<kit::SpendInput> next;
    std::shuffle(wallet.begin(), wallet.end(), rng);
    while (!wallet.empty() && txs.size() < 4) {
      std::vector<kit::SpendInput> ins;
      uint64_t total = 0;
      for (size_t n = 1 + rng() % 2; n-- && !wallet.empty();) {
        ins.push_back(wallet.back());
        total += wallet.back().coin.value;
        wallet.pop_back();
      }
      std::vector<TxOutput> outs;
      std::vector<const RealKeyPair*> owners;
      const size_t n_out = 1 + rng() % 4;
      for (size_t i = 0; i < n_out; ++i) {
        // The last output takes whatever is left. Zero-value OP_RETURN and empty-script outputs
        // hand their share back to total, and any remainder goes to keys[0], so outputs always add
        // up to the inputs.
        const uint64_t v = i + 1 == n_out ? total : total / (2 + rng() % 4);
        total -= v;
        switch (rng() % 6) {
          case 0: outs.push_back({v, bare}); owners.push_back(nullptr); break;
          case 1: outs.push_back({0, op_return}); owners.push_back(nullptr); total += v; break;
          case 2: outs.push_back({0, empty}); owners.push_back(nullptr); total += v; break;
          default: {
            const RealKeyPair& k = keys[rng() % keys.size()];
            outs.push_back(kit::PayTo(k, v));
            owners.push_back(&k);
          }
        }
      }
      // Owners are tracked only for P2PKH outputs. The bare, OP_RETURN and empty-script outputs
      // are never spent again and so pile up in the unspent set.
      if (total) {
        outs.push_back(kit::PayTo(keys[0], total));
        owners.push_back(&keys[0]);
      }
      Transaction tx = kit::SignedSpend(ins, outs);
      for (uint32_t i = 0; i < outs.size(); ++i) {
        if (owners[i]) next.push_back({kit::CoinOf(tx, i), *owners[i]});
      }
      txs.push_back(std::move(tx));
    }
    const Block b = h().Mine(txs);
    // New coins join the wallet only after their block is mined, so no transaction spends an
    // output of its own block. Their height is taken from that block.
    for (auto& c : next) c.coin.height = b.height;
    wallet.insert(wallet.end(), next.begin(), next.end());
    wallet.push_back({h().MinerCoin(b.height), h().miner});
  }

  // Scripts that were never paid, such as 0x52 and key 999, must show an empty scan and a zero
  // balance.
  std::vector<Bytes> scripts{bare, empty, op_return, h().miner.GetP2PKHScript(), Bytes{0x52},
                             kit::TestKey(999).GetP2PKHScript(), AddressToScript(VAULT_ADDRESS)};
  for (const auto& k : keys) scripts.push_back(k.GetP2PKHScript());
  for (const Bytes& s : scripts) {
    uint64_t sum = 0;
    std::multiset<std::string> want;
    // Comparing multisets of outpoint keys checks the index's contents without depending on its
    // order.
    chain().VisitUtxos([&](const UTXO& u) {
      if (u.script_pubkey != s) return;
      sum += u.value;
      want.insert(UTXOKey(u.txid, u.vout));
    });
    EXPECT_EQ(chain().GetBalance(s), sum) << BytesToHex(s);
    const std::vector<std::string> ops = ChainTestAccess(chain()).IndexedOutpoints(s);
    const std::multiset<std::string> got(ops.begin(), ops.end());
    EXPECT_EQ(got, want) << BytesToHex(s);
  }
}

}  // namespace
}  // namespace murn
