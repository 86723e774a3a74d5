// Pending shares, their verification, the payout split, the pool state text
// and the pool's JSON.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "chain/chain_test_access.h"
#include "core/address.h"
#include "core/hex.h"
#include "core/murn_hash.h"
#include "core/sighash.h"
#include "kit/keys.h"
#include "kit/node_fixture.h"
#include "node/comine_pool_test_access.h"
#include "node/node_kit.h"
#include "node/comine_pool.h"
#include "storage/keys.h"

namespace murn {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

Bytes ScriptOf(uint32_t n) { return kit::TestKey(n, false).GetP2PKHScript(); }
std::string HexOf(uint32_t n) { return BytesToHex(ScriptOf(n)); }

// A node on a scratch directory (never started: no sockets) whose share
// clock the test moves.
class PoolTest : public ::testing::Test {
 protected:
  PoolTest() : node_(tmp_.path()), n_(node_.Build()), pool_(n_.CoMining()) {
    pool_.SetClock([this] { return now_; });
  }

  // A found block for the next height with the given bits.
  Block Found(uint32_t bits, uint32_t nonce = 7) const {
    Block b;
    b.header.prev_hash[0] = 0xab;
    b.header.time = 1'800'000'000;
    b.header.bits = bits;
    b.header.nonce = nonce;
    b.height = n_.Chain().TipHeight() + 1;
    return b;
  }
  void Share(const Block& b, uint32_t nonce, const Bytes& script, const std::string& peer = "p:1") {
    n_.OnPeerShare(b.height, b.header.prev_hash, nonce, nodetest::ShareHash(b, nonce), script, peer);
  }
  size_t Pending() { return pool_.Pending().size(); }

  kit::ScratchDir tmp_{"pool"};
  kit::TestNode node_;
  MurnNode& n_;
  CominePoolTestAccess pool_;
  Clock::time_point now_ = Clock::time_point(1000s);
};

constexpr uint32_t kEasyBits = 0x207fffff;

TEST_F(PoolTest, PendingSharesAreDedupedFilteredAndBounded) {
  const Block b = Found(kEasyBits);
  // Same height and nonce with another script: the first stays.
  Share(b, 1, ScriptOf(1));
  Share(b, 1, ScriptOf(2));
  // Same script, another nonce: both stay.
  Share(b, 2, ScriptOf(1));
  EXPECT_EQ(Pending(), 2u);
  // Another height, or a payout that is not P2PKH.
  n_.OnPeerShare(b.height + 1, b.header.prev_hash, 3, nodetest::ShareHash(b, 3), ScriptOf(1), "p:1");
  Bytes odd = ScriptOf(1);
  odd.push_back(0x00);
  n_.OnPeerShare(b.height, b.header.prev_hash, 4, nodetest::ShareHash(b, 4), odd, "p:1");
  n_.OnPeerShare(b.height, b.header.prev_hash, 5, nodetest::ShareHash(b, 5), Bytes{0x51}, "p:1");
  EXPECT_EQ(Pending(), 2u);
  EXPECT_EQ(n_.CoMining().VerifyShares(b), (std::vector<Bytes>{ScriptOf(1), ScriptOf(1)}));
  EXPECT_EQ(Pending(), 0u);

  // 16 per peer: the 17th is dropped; others still get in.
  for (uint32_t i = 0; i < 17; ++i) n_.OnPeerShare(b.height, {}, 100 + i, {}, ScriptOf(1), "spammer");
  EXPECT_EQ(Pending(), 16u);
  // 1,024 in all; 100k more from everywhere leave it there.
  for (uint32_t i = 0; i < 100'000; ++i) {
    n_.OnPeerShare(b.height, {}, 1000 + i, {}, ScriptOf(1), "p:" + std::to_string(i % 200));
  }
  EXPECT_EQ(Pending(), MAX_PENDING_SOLUTIONS);
  n_.OnPeerSolution(b.height, {}, 9, ScriptOf(1), "fresh");
  EXPECT_EQ(Pending(), MAX_PENDING_SOLUTIONS);
}

TEST_F(PoolTest, AgesOfPendingEntries) {
  const Block b = Found(kEasyBits);
  Share(b, 1, ScriptOf(1));
  now_ += 500ms;
  Share(b, 2, ScriptOf(2));
  now_ += 31s;
  Share(b, 3, ScriptOf(3));
  now_ += 1s;
  Share(b, 4, ScriptOf(4));
  now_ += 30s + 500ms;  // 31.5 s and 30.5 s
  EXPECT_EQ(n_.CoMining().VerifyShares(b), std::vector<Bytes>{ScriptOf(4)});

  // A solution announcement prunes what is more than 30 s old; exactly 30 s stays.
  Share(b, 5, ScriptOf(1));
  now_ += 1s;
  Share(b, 6, ScriptOf(2));
  now_ += 30s;
  n_.OnPeerSolution(b.height, b.header.prev_hash, 8, ScriptOf(3), "p:2");
  // The solution itself never verifies: its claimed hash is zero.
  EXPECT_EQ(n_.CoMining().VerifyShares(b), std::vector<Bytes>{ScriptOf(2)});
}

TEST_F(PoolTest, VerificationCountsOnlyCorrectClaimsWithinTheTarget) {
  const struct {
    uint32_t bits;
    bool counts;
  } cases[] = {
      {kEasyBits, true},    // 4 × target passes 2^256: every correct claim
      {0x00ffffff, false},  // exponent 0
      {0x21000001, false},  // exponent above 32
      {0x20000000, false},  // mantissa 0
      {0x02ffffff, false},  // exponent 2: a zero target
      {0x03000001, false},  // a tiny target
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bits);
    const Block b = Found(c.bits, 7);
    Share(b, 1, ScriptOf(1));
    // A wrong claim and the block's own nonce never count.
    n_.OnPeerShare(b.height, b.header.prev_hash, 2, nodetest::ShareHash(b, 3), ScriptOf(2), "p:1");
    Share(b, 7, ScriptOf(3));
    EXPECT_EQ(n_.CoMining().VerifyShares(b), c.counts ? std::vector<Bytes>{ScriptOf(1)} : std::vector<Bytes>{});
  }
}

TEST(ShareTarget, FourTimesTheTargetIsTheLimit) {
  // bits 0x2000ffff: target 00 ff ff 00..., four times it 03 ff fc 00...
  Bytes32 limit{};
  limit[0] = 0x03;
  limit[1] = 0xff;
  limit[2] = 0xfc;
  EXPECT_TRUE(ShareMeetsBits(limit, 0x2000ffff));
  Bytes32 above = limit;
  above[31] = 0x01;
  EXPECT_FALSE(ShareMeetsBits(above, 0x2000ffff));
  Bytes32 zero{};
  EXPECT_TRUE(ShareMeetsBits(zero, 0x01ffffff));  // a zero target still admits a zero hash
  above = zero;
  above[31] = 1;
  EXPECT_FALSE(ShareMeetsBits(above, 0x01ffffff));
  // A bit shifted out of the top (0x40 << 2) passes everything.
  Bytes32 top;
  top.fill(0xff);
  EXPECT_TRUE(ShareMeetsBits(top, 0x20400000));
  EXPECT_FALSE(ShareMeetsBits(top, 0x20200000));
}

ComineTallies Tallies(std::initializer_list<std::pair<uint32_t, uint32_t>> counts) {
  ComineTallies t;
  for (auto [key, count] : counts) t[HexOf(key)] = MurnNode::ComineTally{HexOf(key), ScriptOf(key), count};
  return t;
}

TEST(PoolPayout, SplitsByCountInExactArithmetic) {
  auto outs = PoolPayoutOutputs(100'000'000, Tallies({{1, 2}, {2, 1}}));
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0], (TxOutput{66'666'667, ScriptOf(1)}));
  EXPECT_EQ(outs[1], (TxOutput{33'333'333, ScriptOf(2)}));

  // Counts near 2^32 and a balance near the supply cap: no 64-bit overflow.
  outs = PoolPayoutOutputs(2'099'999'999'999'999, Tallies({{1, UINT32_MAX}, {2, 1}}));
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[1].value, 488'944u);
  EXPECT_EQ(outs[0].value, 2'099'999'999'511'055u);

  // Ties go by script hex; tallies without a script are not paid.
  ComineTallies t = Tallies({{1, 1}, {2, 1}});
  t["abc"] = MurnNode::ComineTally{"abc", {}, 50};
  outs = PoolPayoutOutputs(3, t);
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0].script_pubkey, HexOf(1) < HexOf(2) ? ScriptOf(1) : ScriptOf(2));
  EXPECT_EQ(outs[0].value, 2u);
  EXPECT_EQ(outs[1].value, 1u);

  EXPECT_TRUE(PoolPayoutOutputs(0, Tallies({{1, 1}})).empty());
  EXPECT_TRUE(PoolPayoutOutputs(5, {}).empty());
  EXPECT_TRUE(PoolPayoutOutputs(5, Tallies({{1, 0}})).empty());
}

TEST(PoolPayout, SignedTransactionWithinTheCountLimits) {
  const RealKeyPair pool = kit::TestKey(50, false);
  const Bytes pool_script = pool.GetP2PKHScript();
  std::vector<UTXO> coins;
  for (uint32_t i = 0; i < 300; ++i) {
    UTXO c;
    c.txid[0] = static_cast<uint8_t>(i);
    c.txid[1] = static_cast<uint8_t>(i >> 8);
    c.value = 1'000 + i;
    c.script_pubkey = pool_script;
    coins.push_back(c);
  }
  ComineTallies tallies;
  for (uint32_t i = 0; i < 300; ++i) {
    Bytes s = ScriptOf(1);
    s[3] = static_cast<uint8_t>(i);
    s[4] = static_cast<uint8_t>(i >> 8);
    tallies[BytesToHex(s)] = MurnNode::ComineTally{BytesToHex(s), s, 1 + i};
  }
  auto tx = BuildPoolPayout(pool, pool_script, coins, tallies);
  ASSERT_TRUE(tx);
  ASSERT_EQ(tx->inputs.size(), 255u);
  ASSERT_EQ(tx->outputs.size(), 255u);
  EXPECT_TRUE(tx->IsValid());
  // The largest coins are spent, and everything they hold is paid out.
  uint64_t in = 0, out = 0;
  for (const auto& i : tx->inputs) in += 1'000 + (i.prev_txid[0] | i.prev_txid[1] << 8);
  for (const auto& o : tx->outputs) out += o.value;
  EXPECT_EQ(in, 255u * 1'000 + (45 + 299) * 255 / 2);
  EXPECT_EQ(out, in);
  // Largest count first; every input carries the pool key's signature.
  EXPECT_EQ(tx->outputs[0].script_pubkey[3], static_cast<uint8_t>(299 & 0xff));
  const Bytes sig = BuildScriptSig(pool.privkey, pool.pubkey, *tx, 254, pool_script);
  EXPECT_EQ(tx->inputs[254].script_sig, sig);

  EXPECT_FALSE(BuildPoolPayout(pool, pool_script, {}, tallies));
  EXPECT_FALSE(BuildPoolPayout(pool, pool_script, coins, {}));
}

TEST_F(PoolTest, StageAppliesSharesOwnTallyUnitsAndReset) {
  MurnNode::PoolStage s;
  s.height = 201;
  s.shares = {ScriptOf(1), ScriptOf(1)};
  s.own_script = ScriptOf(2);
  s.pool_units = 38'051'750;
  // Seen before it is applied, as the hundredth payout counts it.
  auto with = n_.CoMining().TalliesWith(s);
  EXPECT_EQ(with.at(HexOf(1)).count, 2u);
  EXPECT_TRUE(pool_.Tallies().empty());
  n_.CoMining().ApplyPoolStage(s);
  s.height = 202;
  n_.CoMining().ApplyPoolStage(s);
  EXPECT_EQ(pool_.WindowStart(), 201u);
  EXPECT_EQ(pool_.PoolUnits(), 2 * 38'051'750u);
  EXPECT_EQ(pool_.Tallies().at(HexOf(1)).count, 4u);
  EXPECT_EQ(pool_.Tallies().at(HexOf(2)).count, 2u);
  MurnNode::PoolStage reset;
  reset.height = 300;
  reset.reset = true;
  n_.CoMining().ApplyPoolStage(reset);
  EXPECT_EQ(pool_.PoolUnits(), 0u);
  EXPECT_EQ(pool_.WindowStart(), 0u);
  EXPECT_TRUE(pool_.Tallies().empty());

  // At most 1,024 tallies, with room kept for the miner's own.
  MurnNode::PoolStage many;
  many.height = 301;
  many.own_script = ScriptOf(2);
  for (uint32_t i = 0; i < 2'000; ++i) {
    Bytes sc = ScriptOf(1);
    sc[3] = static_cast<uint8_t>(i);
    sc[4] = static_cast<uint8_t>(i >> 8);
    many.shares.push_back(sc);
  }
  n_.CoMining().ApplyPoolStage(many);
  EXPECT_EQ(pool_.Tallies().size(), MAX_COMINE_TALLIES);
  EXPECT_EQ(pool_.Tallies().count(HexOf(2)), 1u);
  n_.CoMining().RecordComineTally(ScriptOf(3));
  EXPECT_EQ(pool_.Tallies().size(), MAX_COMINE_TALLIES);
}

TEST_F(PoolTest, StateTextRoundTripsAndLoadsLeniently) {
  pool_.SetPoolUnits(38'051'750);
  pool_.SetWindowStart(201);
  n_.CoMining().RecordComineTally(ScriptOf(1));
  n_.CoMining().RecordComineTally(ScriptOf(1));
  n_.CoMining().RecordComineTally(ScriptOf(2));
  n_.SaveCominePool();
  const auto stored = n_.Stores().index_->Get(std::string(db::kCominePoolStateKey));
  ASSERT_TRUE(stored);
  const std::string a = HexOf(1), b = HexOf(2);
  EXPECT_EQ(*stored, "pool_units=38051750\nwindow_start=201\n" + (a < b ? "t:" + a + ":2\nt:" + b + ":1\n"
                                                                          : "t:" + b + ":1\nt:" + a + ":2\n"));
  pool_.SetPoolUnits(0);
  pool_.SetWindowStart(0);
  pool_.ClearTallies();
  {
    kit::ConsoleCapture cap;
    n_.LoadCominePool();
    EXPECT_EQ(cap.Out(), "  [Pool] Loaded co-miner pool state: 38051750 units accumulated, 2 miners tallied\n");
  }
  EXPECT_EQ(pool_.WindowStart(), 201u);
  EXPECT_EQ(pool_.Tallies().at(a).script, ScriptOf(1));
  EXPECT_EQ(pool_.Tallies().at(a).count, 2u);

  pool_.SetPoolUnits(0);
  pool_.SetWindowStart(7);
  pool_.ClearTallies();
  n_.Stores().index_->Put(std::string(db::kCominePoolStateKey), "pool_units=12\nwindow_start=x\nt:abc:5");
  {
    kit::ConsoleCapture cap;
    n_.LoadCominePool();
    EXPECT_EQ(cap.Out(), "  [Pool] Loaded co-miner pool state: 12 units accumulated, 1 miners tallied\n");
  }
  EXPECT_EQ(pool_.PoolUnits(), 12u);
  EXPECT_EQ(pool_.WindowStart(), 7u);
  ASSERT_EQ(pool_.Tallies().size(), 1u);
  EXPECT_EQ(pool_.Tallies().at("abc").count, 5u);
  EXPECT_TRUE(pool_.Tallies().at("abc").script.empty());
}

TEST(PoolStateText, LenientLines) {
  uint64_t units = 1, ws = 2;
  ComineTallies t;
  const std::string bad_hex = std::string(48, '0') + "zz";
  ParsePoolState("pool_units=99999999999999999999\nwindow_start=5x\n"  // overflow ignored; leading digits
                 "t:\nt:nocolon\nt:a:b:3\nt:q:-1\nt:big:4294967296\nt:" +
                     bad_hex + ":1\nt:" + HexOf(1) + ":7\nother=1\n\n",
                 units, ws, t);
  EXPECT_EQ(units, 1u);
  EXPECT_EQ(ws, 5u);
  EXPECT_EQ(t.size(), 3u);
  EXPECT_EQ(t.at("a:b").count, 3u);  // split at the last colon
  EXPECT_TRUE(t.at(bad_hex).script.empty());
  EXPECT_EQ(t.at(HexOf(1)).script, ScriptOf(1));
  // Tallies past the bound are ignored.
  std::string many;
  for (int i = 0; i < 1'500; ++i) many += "t:" + std::to_string(i) + ":1\n";
  t.clear();
  ParsePoolState(many, units, ws, t);
  EXPECT_EQ(t.size(), MAX_COMINE_TALLIES);
}

TEST_F(PoolTest, PoolInfoJson) {
  const struct {
    uint64_t ws, h, in_window, until;
  } cases[] = {{0, 250, 250, 0}, {201, 210, 9, 91}, {300, 300, 0, 100}, {310, 300, 0, 100}, {200, 300, 100, 0}};
  for (const auto& c : cases) {
    pool_.SetWindowStart(c.ws);
    ChainTestAccess(n_.Chain()).SetTipHeight(c.h);
    const std::string j = n_.GetPoolInfoJSON();
    EXPECT_NE(j.find("\"blocks_in_window\":" + std::to_string(c.in_window) + ",\"blocks_until_payout\":" +
                     std::to_string(c.until) + ","),
              std::string::npos)
        << j;
  }
  ChainTestAccess(n_.Chain()).SetTipHeight(210);
  pool_.SetWindowStart(201);
  pool_.SetPoolUnits(300'000'000);
  pool_.ClearTallies();
  auto add = [&](const Bytes& script, uint32_t count) {
    pool_.PutTally(MurnNode::ComineTally{BytesToHex(script), script, count});
  };
  add(ScriptOf(1), 1);
  add(ScriptOf(2), 2);
  add(AddressToScript(VAULT_ADDRESS), 3);
  const std::string j = n_.GetPoolInfoJSON();
  EXPECT_EQ(j, "{\"pool_balance_murn\":3.00000000,\"window_start_height\":201,\"current_height\":210,"
               "\"blocks_in_window\":9,\"blocks_until_payout\":91,\"window_size\":100,\"pool_pct\":20,"
               "\"participants\":2,\"total_near_misses\":6,\"entries\":["
               "{\"address\":\"" +
                   kit::TestKey(2, false).address +
                   "\",\"near_misses\":2,\"share_pct\":33.3333,\"expected_payout_murn\":1.00000000},"
                   "{\"address\":\"" +
                   kit::TestKey(1, false).address +
                   "\",\"near_misses\":1,\"share_pct\":16.6667,\"expected_payout_murn\":0.50000000}]}");

  // With a pool key, the balance is what its script holds on the chain.
  n_.CoMining().SetPoolKey(kit::TestKey(50, false));
  EXPECT_NE(n_.GetPoolInfoJSON().find("\"pool_balance_murn\":0.00000000,"), std::string::npos);
  EXPECT_EQ(n_.CoMining().PoolKey().pubkey, kit::TestKey(50, false).pubkey);
}

}  // namespace
}  // namespace murn
