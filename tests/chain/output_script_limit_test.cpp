// Output scripts of signed transactions stay within 255 bytes, the longest
// length the signature digest writes exactly. Past it, a signature over one
// set of outputs also covers the same bytes cut into other outputs.
#include <gtest/gtest.h>

#include <string>

#include "chain/blockchain.h"
#include "chain/mempool.h"
#include "core/keys.h"
#include "core/sighash.h"
#include "kit/chain_fixture.h"
#include "kit/keys.h"
#include "kit/spends.h"

namespace murn {
namespace {

using kit::BlockPlan;
using kit::SpendInput;

void PutU64LE(Bytes& b, size_t at, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}

// A victim pays a merchant with a memo output whose 255 data bytes a third
// party chose; the third party re-cuts the digested bytes into a two-byte
// OP_RETURN, an output paying himself and a 281-byte script of one unit
// (281 mod 256 = 25, the length the victim's merchant output had).
struct RecutPair {
  Transaction victim;
  Transaction thief;
  uint64_t thief_amount = 0;
};

RecutPair MakeRecut(const SpendInput& coin, const RealKeyPair& merchant, const RealKeyPair& thief_key) {
  const uint64_t v = coin.coin.value;
  // The amount's low byte is the memo's push length, 0xff.
  const uint64_t amount = ((v - 100'000) & ~uint64_t{0xff}) | 0xff;

  Bytes memo(258, 0x00);
  memo[0] = 0x6a;
  memo[1] = 0x4c;
  PutU64LE(memo, 2, amount);  // memo[2] = 0xff, the push length
  memo[10] = 25;
  const Bytes thief_script = thief_key.GetP2PKHScript();
  std::copy(thief_script.begin(), thief_script.end(), memo.begin() + 11);
  PutU64LE(memo, 36, 1);
  memo[44] = 281 % 256;

  RecutPair p;
  p.thief_amount = amount;
  p.victim = kit::SignedSpend(
      {coin}, {TxOutput{0, memo}, kit::PayTo(merchant, 1'000), kit::PayTo(coin.key, v - 1'000 - 10'000)});

  Bytes tail(memo.begin() + 45, memo.end());
  for (size_t i = 1; i < 3; ++i) {
    const TxOutput& o = p.victim.outputs[i];
    for (int b = 0; b < 8; ++b) tail.push_back(static_cast<uint8_t>(o.value >> (8 * b)));
    tail.push_back(static_cast<uint8_t>(o.script_pubkey.size()));
    tail.insert(tail.end(), o.script_pubkey.begin(), o.script_pubkey.end());
  }
  p.thief = p.victim;
  p.thief.outputs = {TxOutput{0, Bytes{0x6a, 0x4c}}, TxOutput{amount, thief_script}, TxOutput{1, tail}};
  p.thief.InvalidateTxID();
  return p;
}

class OutputScriptLimit : public kit::ChainFixture {
 protected:
  void SetUp() override {
    ChainFixture::SetUp();
    h().MineBlocks(2);
  }
  SpendInput Coin(uint64_t height) { return SpendInput{h().MinerCoin(height), h().miner}; }
  // The verdict of an empty pool.
  Mempool::AddResult Pool(const Transaction& tx) {
    Mempool pool;
    return pool.Add(tx, 0, 2, chain());
  }
  BlockVerdict InBlock(const Transaction& tx) {
    BlockPlan plan;
    plan.txs = {tx};
    return h().Accept(h().Make(plan));
  }
};

TEST_F(OutputScriptLimit, RecutOutputsUnderTheVictimsSignatureAreRefused) {
  const RecutPair p = MakeRecut(Coin(1), kit::TestKey(5), kit::TestKey(6));
  const Bytes spent = h().MinerCoin(1).script_pubkey;
  // The premise: one preimage, so the victim's signature covers both.
  ASSERT_EQ(p.thief.outputs[2].script_pubkey.size(), 281u);
  ASSERT_EQ(SighashPreimage(p.thief, 0, spent), SighashPreimage(p.victim, 0, spent));
  ASSERT_NE(p.thief.GetTxID(), p.victim.GetTxID());

  for (const Transaction* tx : {&p.thief, &p.victim}) {
    EXPECT_EQ(Pool(*tx), Mempool::Invalid);
    h().err.Take();
    const BlockVerdict v = InBlock(*tx);
    EXPECT_EQ(v.reason, RejectReason::TxValidateFailed);
    EXPECT_EQ(h().err.Take(), "  [AddBlock reject h=3] tx_validate_failed idx=1\n");
  }
  EXPECT_EQ(chain().GetBalance(kit::TestKey(6).GetP2PKHScript()), 0u);
  EXPECT_TRUE(chain().GetUTXO(h().MinerCoin(1).txid, h().MinerCoin(1).vout).has_value());
}

TEST_F(OutputScriptLimit, LongestSignedScriptIs255Bytes) {
  struct Case {
    const char* what;
    uint64_t value;
    uint8_t first;
  };
  for (const Case& c : {Case{"OP_RETURN", 0, 0x6a}, Case{"other script", 5'000, 0x51}}) {
    for (size_t len : {MAX_SIGNED_OUTPUT_SCRIPT, MAX_SIGNED_OUTPUT_SCRIPT + 1}) {
      SCOPED_TRACE(std::string(c.what) + " of " + std::to_string(len));
      Reset(kit::KitNet::Regtest);
      h().MineBlocks(2);
      Bytes script(len, 0x00);
      script[0] = c.first;
      const uint64_t v = h().MinerCoin(1).value;
      const Transaction tx =
          kit::SignedSpend({Coin(1)}, {TxOutput{c.value, script}, kit::PayTo(kit::TestKey(4), v - c.value - 20'000)});
      const bool fits = len <= MAX_SIGNED_OUTPUT_SCRIPT;
      EXPECT_EQ(Pool(tx), fits ? Mempool::Accepted : Mempool::Invalid);
      const BlockVerdict v1 = InBlock(tx);
      EXPECT_EQ(v1.reason, fits ? RejectReason::None : RejectReason::TxValidateFailed);
    }
  }
}

TEST_F(OutputScriptLimit, SideBranchCarryingALongScriptFailsItsReorganisation) {
  for (size_t len : {MAX_SIGNED_OUTPUT_SCRIPT, MAX_SIGNED_OUTPUT_SCRIPT + 1}) {
    SCOPED_TRACE(len);
    Reset(kit::KitNet::Regtest);
    h().MineBlocks(2);
    const Bytes32 tip = chain().Tip().header.GetHash();
    Bytes script(len, 0x51);
    const uint64_t v = h().MinerCoin(1).value;
    const Transaction tx =
        kit::SignedSpend({Coin(1)}, {TxOutput{1, script}, kit::PayTo(kit::TestKey(4), v - 1 - 20'000)});
    // Off the tip it waits unverified; the heavier branch verifies it.
    BlockPlan plan;
    plan.parent = chain().GetBlock(1).header.GetHash();
    plan.tag = "side";
    plan.txs = {tx};
    const Block s1 = h().Make(plan);
    ASSERT_TRUE(h().Accept(s1).accepted);
    plan.parent = s1.header.GetHash();
    plan.txs.clear();
    const BlockVerdict v2 = h().Accept(h().Make(plan));
    if (len <= MAX_SIGNED_OUTPUT_SCRIPT) {
      EXPECT_TRUE(v2.accepted);
      EXPECT_EQ(chain().TipHeight(), 3u);
    } else {
      EXPECT_EQ(v2.reason, RejectReason::ReorgFailed);
      EXPECT_EQ(chain().Tip().header.GetHash(), tip);
    }
  }
}

}  // namespace
}  // namespace murn
