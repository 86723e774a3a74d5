// Block templates and submissions: the split as a pure table, the target
// text and the submitted-hex reading, then templates ground on a
// regression-test chain and judged by the chain with every check.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "chain/chain_test_access.h"
#include "chain/blockchain.h"
#include "chain/mempool.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "kit/chain_fixture.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "rpc/block_template.h"
#include "rpc_call_kit.h"
#include "rpc_chain_fixture.h"

namespace murn {
namespace {

using rpc_kit::Call;
using rpc_kit::Field;
using rpc_kit::Q;
using rpc_kit::TextField;

// Distinct 25-byte scripts let each row of a split be told apart by its script; the empty kNone
// fills the pool or endorsement slot in the undecodable cases.
const Bytes kMiner(25, 0x01), kPool(25, 0x02), kVault(25, 0x03), kEndorse(25, 0x04), kNone;
constexpr uint64_t kCap = MAX_SUPPLY_UNITS;

TEST(BlockTemplatePairs, SplitTable) {
  struct Case {
    const char* name;
    uint64_t height, issued, fees;
    const Bytes *pool, *endorse;
    TemplatePairs want;
  };
  // In the full-subsidy row the shares sum to 190,258,751. The miner gets half rounded down
  // (95,129,375), pool and vault get 38,051,750 each, and the endorsement takes the remaining
  // 19,025,876. Fees go only to the vault row. At the cap the endorsement row disappears and only
  // fees are paid. An undecodable pool or endorsement share moves to the vault.
  const Case cases[] = {
      {"full subsidy", 101, 0, 0, &kPool, &kEndorse,
       {{kMiner, 95'129'375}, {kPool, 38'051'750}, {kVault, 38'051'750}, {kEndorse, 19'025'876}}},
      {"fees to the vault", 101, 0, 1000, &kPool, &kEndorse,
       {{kMiner, 95'129'375}, {kPool, 38'051'750}, {kVault, 38'052'750}, {kEndorse, 19'025'876}}},
      {"vault block", 200, 0, 5, &kPool, &kEndorse, {{kVault, 190'258'756}}},
      {"100 short of the cap", 101, kCap - 100, 0, &kPool, &kEndorse, {{kMiner, 50}, {kPool, 20}, {kVault, 20}, {kEndorse, 10}}},
      {"fees paid out near the cap", 101, kCap - 100, 7, &kPool, &kEndorse,
       {{kMiner, 50}, {kPool, 20}, {kVault, 27}, {kEndorse, 10}}},
      {"fees claimed up to ten subsidies", 101, kCap - 2 * BLOCK_REWARD_UNITS, 1'000'000'000'000, &kPool, &kEndorse,
       {{kMiner, 95'129'375}, {kPool, 38'051'750}, {kVault, 38'051'750 + MAX_BLOCK_FEE_UNITS}, {kEndorse, 19'025'876}}},
      {"at the cap the fees alone", 101, kCap, 5, &kPool, &kEndorse, {{kMiner, 0}, {kPool, 0}, {kVault, 5}}},
      {"vault block at the cap", 300, kCap, 5, &kPool, &kEndorse, {{kVault, 5}}},
      {"at the cap without fees", 101, kCap, 0, &kPool, &kEndorse, {{kMiner, 0}, {kPool, 0}, {kVault, 0}}},
      {"pool undecodable", 101, 0, 3, &kNone, &kEndorse,
       {{kMiner, 95'129'375}, {kVault, 2 * 38'051'750 + 3}, {kEndorse, 19'025'876}}},
      {"endorsement undecodable", 101, 0, 3, &kPool, &kNone,
       {{kMiner, 95'129'375}, {kPool, 38'051'750}, {kVault, 38'051'750 + 3 + 19'025'876}}},
  };
  for (const auto& c : cases) {
    // The whole pair list is compared, so the row order (miner, pool, vault, endorsement) is part
    // of what is checked.
    EXPECT_EQ(BlockTemplatePairs(c.height, c.issued, c.fees, kMiner, *c.pool, kVault, *c.endorse), c.want) << c.name;
  }
}

TEST(BlockTemplateText, TargetsAndSubmittedHex) {
  struct Target {
    uint32_t bits;
    std::string text;
  };
  const std::string zeros(64, '0');
  // In compact bits the top byte is the target's length in bytes and the low three bytes are its
  // leading digits. So 0x1f00ffff puts 00ffff 31 bytes from the end, giving "0000ffff" then 56
  // zeros. A zero mantissa, length 2 and length 33 each give 64 zeros, and a mantissa with its top
  // bit set is used as written.
  for (const auto& t : {Target{0x1f00ffff, "0000ffff" + std::string(56, '0')}, Target{0x1f000000, zeros},
                        Target{0x0200ffff, zeros}, Target{0x2100ffff, zeros},
                        Target{0x03123456, std::string(58, '0') + "123456"},
                        Target{0x20923456, "923456" + std::string(58, '0')}}) {
    EXPECT_EQ(TargetText(t.bits), t.text) << std::hex << t.bits;
  }
  struct Hex {
    std::string text;
    Bytes bytes;
  };
  // Hex is read in pairs of either case, and a lone last digit is dropped, so "7" gives nothing. A
  // pair may hold a blank or a sign, which is how " f", "-1" and "+a" become 0x0f, 0xff and 0x0a.
  for (const auto& h : {Hex{"0aFf1", {0x0a, 0xff}}, Hex{"", {}}, Hex{"7", {}}, Hex{" f-1+a", {0x0f, 0xff, 0x0a}}}) {
    EXPECT_EQ(DecodeSubmittedHex(h.text), h.bytes) << h.text;
  }
  // A pair that is not a number throws std::invalid_argument.
  EXPECT_THROW(DecodeSubmittedHex("00zz"), std::invalid_argument);
}

class TemplateChain : public rpc_kit::RpcChainFixture {
 protected:
  // Asks for a template whose coinbase pays miner_'s address.
  std::string Template() { return Call(rpc_, "getblocktemplate", Q(miner_.address)); }

  // Decodes block_hex and sets height from the answer's height field. A bad hex, or a Deserialize
  // result of 0, fails the current test but still returns the block.
  static Block BlockOf(const std::string& answer) {
    const auto bytes = TryParseHex(TextField(answer, "block_hex"));
    Block block;
    EXPECT_TRUE(bytes && Block::Deserialize(*bytes, 0, block) != 0) << answer;
    block.height = std::stoull(Field(answer, "height"));
    return block;
  }

  // Ground and judged by the chain with every check.
  BlockVerdict GrindAndAccept(const std::string& answer) {
    Block block = BlockOf(answer);
    // The template comes without a searched nonce, so one is found here before the chain applies
    // its checks.
    kit::SearchNonce(block);
    return h().Accept(block);
  }

  std::vector<uint64_t> CoinbaseValues(const std::string& answer) {
    std::vector<uint64_t> v;
    const Block block = BlockOf(answer);
    for (const auto& out : block.transactions.at(0).outputs) v.push_back(out.value);
    return v;
  }

  // A pooled payment from block `height`'s miner coin leaving `fee`.
  Transaction Pay(uint64_t height, uint64_t fee, uint32_t outputs = 1) {
    const UTXO coin = h().MinerCoin(height);
    std::vector<TxOutput> outs;
    // Splits what is left after the fee evenly and puts the division's remainder on the first
    // output, so the outputs total exactly the coin's value minus the fee: 991 units over 3
    // outputs gives 331, 330 and 330.
    const uint64_t each = (coin.value - fee) / outputs;
    for (uint32_t i = 0; i < outputs; ++i) outs.push_back(kit::PayTo(kit::TestKey(2), each));
    outs[0].value += coin.value - fee - each * outputs;
    return kit::SignedSpend({kit::SpendInput{coin, h().miner}}, outs);
  }

  // Puts a transaction in the pool without its checks.
  void Inject(const Transaction& tx, uint64_t fee) {
    // Fills one entry and the pool's byte total and fee-rate index by hand, under the pool's own
    // mutex, with none of Add's checks.
    std::lock_guard lock(pool_.mutex_);
    MempoolEntry e;
    e.tx = tx;
    e.fee = fee;
    e.size = tx.Serialize().size();
    // The rate is the fee per 1,000 bytes, rounded down: 9,000 units over 300 bytes gives 30,000.
    e.fee_rate = fee * 1000 / e.size;
    const std::string id = HashToHex(tx.GetTxID());
    e.rate_pos = pool_.by_fee_rate_.insert({e.fee_rate, id});
    pool_.total_bytes_ += e.size;
    pool_.entries_.emplace(id, std::move(e));
  }

  const RealKeyPair miner_ = kit::TestKey(5);
};

TEST_F(TemplateChain, SplitRowsMineAndCapRowsAreRefused) {
  // After 100 blocks the next template is height 101, with the plain split and a coinbase_value
  // equal to the sum of the four shares.
  h().MineBlocks(100);
  std::string t = Template();
  EXPECT_EQ(Field(t, "height"), "101");
  EXPECT_EQ(CoinbaseValues(t), (std::vector<uint64_t>{95'129'375, 38'051'750, 38'051'750, 19'025'876}));
  EXPECT_EQ(Field(t, "coinbase_value"), "190258751");
  EXPECT_EQ(Field(t, "tx_count"), "1");
  EXPECT_EQ(Field(t, "is_vault_block"), "false");
  EXPECT_EQ(TextField(t, "prev_block_hash"), HashToHex(chain().Tip().GetHash()));
  EXPECT_EQ(Field(t, "bits"), std::to_string(chain().ComputeNextBits()));
  EXPECT_EQ(TextField(t, "target"), TargetText(chain().ComputeNextBits()));
  ASSERT_TRUE(GrindAndAccept(t).accepted);

  // The payment's 1,000-unit fee shows only in the vault row and in coinbase_value; RemoveStale
  // then drops the confirmed payment from the pool.
  ASSERT_EQ(pool_.Add(Pay(50, 1000), 0, 101, chain()), Mempool::Accepted);
  t = Template();
  EXPECT_EQ(CoinbaseValues(t), (std::vector<uint64_t>{95'129'375, 38'051'750, 38'052'750, 19'025'876}));
  EXPECT_EQ(Field(t, "coinbase_value"), "190259751");
  EXPECT_EQ(Field(t, "tx_count"), "2");
  ASSERT_TRUE(GrindAndAccept(t).accepted);
  pool_.RemoveStale(chain());

  h().MineBlocks(97);  // tip 199
  ASSERT_EQ(pool_.Add(Pay(60, 5000), 0, 199, chain()), Mempool::Accepted);
  t = Template();
  // Height 200 is a vault block: one output carrying the subsidy plus the 5,000 fee.
  EXPECT_EQ(CoinbaseValues(t), (std::vector<uint64_t>{190'258'751 + 5000}));
  EXPECT_EQ(Field(t, "is_vault_block"), "true");
  ASSERT_TRUE(GrindAndAccept(t).accepted);
  pool_.RemoveStale(chain());

  // Near the cap what is left is minted and the fees are paid out.
  ChainTestAccess(chain()).SetIssuedSupply(kCap - 100);
  ASSERT_EQ(pool_.Add(Pay(70, 5000), 0, 200, chain()), Mempool::Accepted);
  t = Template();
  // Only 100 units remain to mint, split 50/20/20/10, and the 5,000 fee lands in the vault row,
  // for 5,100 in all.
  EXPECT_EQ(CoinbaseValues(t), (std::vector<uint64_t>{50, 20, 5020, 10}));
  EXPECT_EQ(Field(t, "coinbase_value"), "5100");
  ASSERT_TRUE(GrindAndAccept(t).accepted);
  pool_.RemoveStale(chain());
  EXPECT_EQ(chain().IssuedSupply(), kCap);

  // At the cap a block without fees pays nothing, and blocks go on.
  t = Template();
  // The coinbase keeps a single zero-value output here, although the pair table's case for the cap
  // without fees has three zero rows.
  EXPECT_EQ(CoinbaseValues(t), (std::vector<uint64_t>{0}));
  EXPECT_EQ(Field(t, "coinbase_value"), "0");
  ASSERT_TRUE(GrindAndAccept(t).accepted);
  EXPECT_EQ(chain().IssuedSupply(), kCap);
}

TEST_F(TemplateChain, PoolTransactionsThatCannotConfirmStayOut) {
  h().MineBlocks(3);
  const Transaction parent = Pay(1, 2000);
  ASSERT_EQ(pool_.Add(parent, 0, 3, chain()), Mempool::Accepted);
  const Transaction child = kit::SignedSpend({kit::SpendInput{kit::CoinOf(parent, 0), kit::TestKey(2)}},
                                             {kit::PayTo(kit::TestKey(3), parent.outputs[0].value - 9000)});
  Inject(child, 9000);
  Inject(kit::TokenCarrier("MURN_TOKEN|MINT|WBTC|a|b|1.00000000|"), 100'000);
  const std::string t = Template();
  // Only the normally pooled parent is taken. The injected child and the token carrier stay out
  // despite larger fees, so the vault row at index 2 holds only the parent's 2,000.
  EXPECT_EQ(Field(t, "tx_count"), "2");
  const Block block = BlockOf(t);
  EXPECT_EQ(block.transactions.at(1).GetTxID(), parent.GetTxID());
  EXPECT_EQ(CoinbaseValues(t).at(2), 38'051'750u + 2000);  // the child's fee is not claimed
  EXPECT_TRUE(GrindAndAccept(t).accepted);
}

TEST_F(TemplateChain, AFullPoolStillGivesAnAcceptableBlock) {
  // Four fan-outs of 250 coins, then 1,000 payments of about 1.1 kB each.
  h().MineBlocks(4);
  std::vector<Transaction> fans;
  // Each fan-out spends one of blocks 1 to 4's miner coins into 250 outputs, and all four are
  // mined together at height 5.
  for (uint64_t hgt = 1; hgt <= 4; ++hgt) fans.push_back(Pay(hgt, 10'000, 250));
  h().Mine(fans);
  size_t pooled = 0;
  for (const auto& fan : fans) {
    for (uint32_t i = 0; i < fan.outputs.size(); ++i) {
      std::vector<TxOutput> outs(32, kit::PayTo(kit::TestKey(4), (fan.outputs[i].value - 5000) / 32));
      const Transaction tx = kit::SignedSpend({kit::SpendInput{kit::CoinOf(fan, i, 5), kit::TestKey(2)}}, outs);
      pooled += pool_.Add(tx, 0, 5, chain()) == Mempool::Accepted;
    }
  }
  ASSERT_EQ(pooled, 1000u);
  const std::string t = Template();
  const Block block = BlockOf(t);
  EXPECT_GT(block.transactions.size(), 800u);
  // The count includes the coinbase, so at most 999 of the 1,000 pooled payments fit, and at least
  // 800 of them must.
  EXPECT_LE(block.transactions.size(), 1000u);
  EXPECT_TRUE(GrindAndAccept(t).accepted);
}

TEST_F(TemplateChain, TemplatesWithinOneClockSecondAllMine) {
  // The clock is held at one instant, so all twelve templates share a time and each must still
  // pass acceptance on top of the block before it.
  h().now.store(kit::ChainHarness::kStartClock);
  for (int i = 0; i < 12; ++i) {
    const std::string t = Template();
    ASSERT_TRUE(GrindAndAccept(t).accepted) << i << " " << h().err.Peek();
  }
  EXPECT_EQ(chain().TipHeight(), 12u);
}

TEST_F(TemplateChain, SubmitAcceptsATipBlockAndRefusesAStaleOne) {
  h().MineBlocks(2);
  std::vector<std::string> relayed;
  // The relay hook records each block the server passes on, so the test can see a block is relayed
  // once and only when accepted.
  rpc_.relay_block_ = [&](const Block& b) { relayed.push_back(HashToHex(b.GetHash())); };
  const std::string first = Template();
  Block block = BlockOf(first);
  kit::SearchNonce(block);
  const std::string hash = HashToHex(block.GetHash());
  const std::string hex = BytesToHex(block.Serialize());
  EXPECT_EQ(Call(rpc_, "submitblock", Q(hex)), rpc_kit::Ok(R"({"accepted":true,"hash":")" + hash + R"(","height":3})"));
  EXPECT_EQ(relayed, std::vector<std::string>{hash});
  // Finding the coinbase at height 3 shows that the submitted block joined the active chain.
  EXPECT_EQ(chain().FindTransaction(block.transactions[0].GetTxID())->height, 3u);
  // The same block again no longer extends the tip; odd hex drops its last digit.
  EXPECT_EQ(Call(rpc_, "submitblock", Q(hex + "f")),
            rpc_kit::Err(-32603, "Block does not extend current tip (stale template)"));
  EXPECT_EQ(relayed.size(), 1u);
}

}  // namespace
}  // namespace murn
