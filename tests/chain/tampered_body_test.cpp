// Tampered bodies under an honest header. Each body check's fault is tried
// three ways: under the honest block's own header (the root no longer
// matches), under a header resealed over the faulty body, and resealed with
// the last transaction repeated (the root still matches). Only the second
// condemns the hash; after the first the honest block is still accepted.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "chain/chain_test_access.h"
#include "chain/blockchain.h"
#include "core/constants.h"
#include "kit/chain_fixture.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "kit/spends.h"

namespace murn {
namespace {

using kit::BlockPlan;
using kit::ChainHarness;

Transaction Carrier(size_t i) { return kit::TokenCarrier("MURN_TOKEN|t" + std::to_string(i)); }

// The honest block spends the miner coin of height 1 and carries one
// ledger operation: [coinbase, spend, carrier].
constexpr size_t kSpend = 1;

Transaction SpendOfMinerCoin(ChainHarness& h, uint64_t value) {
  return kit::SignedSpend({kit::SpendInput{h.MinerCoin(1), h.miner}}, {kit::PayTo(kit::TestKey(3), value)});
}

struct BodyFault {
  std::string name;
  std::function<void(ChainHarness&, Block&)> spoil;
  RejectReason reason;  // under a header that commits to the spoilt body
  bool before_merkle;   // the check runs before the root is compared
  std::function<void(ChainHarness&)> setup = nullptr;
};

void PrintTo(const BodyFault& f, std::ostream* os) { *os << f.name; }

std::vector<BodyFault> Faults() {
  auto tamper = [](kit::BodyTamper how) { return [how](ChainHarness&, Block& b) { kit::TamperBody(b, how); }; };
  return {
      {"Emptied", tamper(kit::BodyTamper::Emptied), RejectReason::EmptyTransactions, true},
      {"CoinbaseWithSecondInput", tamper(kit::BodyTamper::CoinbaseWithSecondInput), RejectReason::Tx0NotCoinbase,
       true},
      {"CoinbaseAboveTenSubsidies", tamper(kit::BodyTamper::CoinbaseAboveTenSubsidies),
       RejectReason::CoinbaseOver10x, true},
      {"CoinbaseSumPastSupplyCap", tamper(kit::BodyTamper::CoinbaseSumPastSupplyCap), RejectReason::CoinbaseOver10x,
       true},
      {"CoinbasePastTheIssuedSupply", tamper(kit::BodyTamper::CoinbaseOneUnitMore),
       RejectReason::SupplyCapOverflowPrePow, true,
       [](ChainHarness& h) {
         // The honest coinbase pays exactly what is left under the cap and
         // the spend's fee.
         const uint64_t fee = h.MinerCoin(1).value - 1'000;
         ChainTestAccess(h.chain).SetIssuedSupply(MAX_SUPPLY_UNITS - (BLOCK_REWARD_UNITS - fee));
       }},
      {"TooManyTransactions",
       [](ChainHarness&, Block& b) {
         for (size_t i = 0; b.transactions.size() <= MAX_BLOCK_TXS; ++i) b.transactions.push_back(Carrier(100 + i));
       },
       RejectReason::TooManyTxs, false},
      {"TooLarge",
       [](ChainHarness&, Block& b) {
         Transaction big = Carrier(7);
         big.outputs[0].script_pubkey.resize(MAX_BLOCK_TX_BYTES, 0x00);
         b.transactions.push_back(big);
       },
       RejectReason::BlockTooLarge, false},
      {"SpendWithBrokenSignature",
       [](ChainHarness&, Block& b) {
         b.transactions[kSpend].outputs[0].value -= 1;
         b.transactions[kSpend].InvalidateTxID();
       },
       RejectReason::TxValidateFailed, false},
      {"CoinSpentTwice",
       [](ChainHarness& h, Block& b) { b.transactions.push_back(SpendOfMinerCoin(h, 2'000)); },
       RejectReason::IntraBlockDoubleSpend, false},
      {"LongOpReturn",
       [](ChainHarness&, Block& b) {
         Transaction t = Carrier(8);
         t.outputs[0].script_pubkey.resize(MAX_OP_RETURN_SCRIPT + 1, 0x00);
         b.transactions.push_back(t);
       },
       RejectReason::OpReturnTooLarge, false},
      {"CoinbaseWithoutTheVault",
       [](ChainHarness& h, Block& b) {
         b.transactions[0].outputs = {kit::PayTo(h.miner, BLOCK_REWARD_UNITS)};
         b.transactions[0].InvalidateTxID();
       },
       RejectReason::CoinbaseOutputsInvalid, false},
  };
}

// Each fault with one signature-checking thread and with eight.
class TamperedBody : public ::testing::TestWithParam<std::tuple<BodyFault, size_t>> {
 protected:
  void SetUp() override {
    h.InsertGenesis();
    h.MineBlocks(1);
    if (Fault().setup) Fault().setup(h);
    BlockPlan plan;
    plan.txs = {SpendOfMinerCoin(h, 1'000), Carrier(1)};
    honest = h.Make(plan);
    spoilt = honest;
    Fault().spoil(h, spoilt);
    h.err.Take();
  }
  const BodyFault& Fault() const { return std::get<0>(GetParam()); }

  // Refused, with the chain state as it was.
  BlockVerdict Refused(const Block& b) {
    const std::string before = kit::StateDigest(h.chain);
    const BlockVerdict v = h.Accept(b);
    EXPECT_FALSE(v.accepted);
    EXPECT_EQ(kit::StateDigest(h.chain), before);
    return v;
  }

  ChainHarness h{kit::KitNet::Regtest, {}, ChainRules().undo_window, std::get<1>(GetParam())};
  Block honest;
  Block spoilt;
};

TEST_P(TamperedBody, UnderTheHonestHeaderLeavesTheHashFree) {
  const BodyFault& f = Fault();
  ASSERT_EQ(spoilt.header.GetHash(), honest.header.GetHash());
  const BlockVerdict v = Refused(spoilt);
  // Reported in the usual order: checks after the root never see the fault.
  const RejectReason first = f.before_merkle ? f.reason : RejectReason::MerkleMismatch;
  EXPECT_EQ(v.reason, first) << RejectReasonText(v.reason);
  EXPECT_EQ(h.err.Take(), "  [AddBlock reject h=2] " + std::string(RejectReasonText(first)) + "\n");
  EXPECT_FALSE(v.condemns_hash);

  const BlockVerdict ok = h.Accept(honest);
  EXPECT_TRUE(ok.accepted) << RejectReasonText(ok.reason);
  EXPECT_EQ(h.chain.Tip().header.GetHash(), honest.header.GetHash());
}

TEST_P(TamperedBody, UnderAHeaderCommittingToItCondemnsTheHash) {
  const BodyFault& f = Fault();
  kit::Reseal(spoilt, false);
  const BlockVerdict v = Refused(spoilt);
  EXPECT_EQ(v.reason, f.reason) << RejectReasonText(v.reason);
  EXPECT_TRUE(v.condemns_hash);
}

TEST_P(TamperedBody, WithARepeatedIdKeepingTheRootLeavesTheHashFree) {
  const BodyFault& f = Fault();
  if (spoilt.transactions.empty()) GTEST_SKIP() << "nothing to repeat";
  // An odd count: repeating the last transaction keeps the root.
  for (size_t i = 0; spoilt.transactions.size() < 3 || spoilt.transactions.size() % 2 == 0; ++i) {
    spoilt.transactions.push_back(Carrier(50 + i));
  }
  kit::Reseal(spoilt, false);
  const Bytes32 root = spoilt.header.merkle_root;
  spoilt.transactions.push_back(spoilt.transactions.back());
  ASSERT_EQ(ComputeMerkleRoot(spoilt.transactions), root);

  const BlockVerdict v = Refused(spoilt);
  EXPECT_EQ(v.reason, f.before_merkle ? f.reason : RejectReason::DuplicateTxid) << RejectReasonText(v.reason);
  EXPECT_FALSE(v.condemns_hash);
}

INSTANTIATE_TEST_SUITE_P(Faults, TamperedBody,
                         ::testing::Combine(::testing::ValuesIn(Faults()), kit::SigWorkerCounts()),
                         [](const auto& info) {
                           return kit::WithWorkers(std::get<0>(info.param).name, std::get<1>(info.param));
                         });

// The refusals that are no body fault keep their own verdict on the hash.
TEST(HashVerdict, HonestBodyRefusalsFollowTheReason) {
  ChainHarness h;
  h.InsertGenesis();
  BlockPlan late;
  late.time = static_cast<uint32_t>(ChainHarness::kStartClock + MAX_FUTURE_SECONDS + 1);
  const BlockVerdict early = h.Accept(h.Make(late));
  EXPECT_EQ(early.reason, RejectReason::TimestampInFuture);
  EXPECT_FALSE(early.condemns_hash);

  Block broken = h.Make();
  while (Blockchain::VerifyBlockPoW(broken)) ++broken.header.nonce;
  const BlockVerdict pow = h.Accept(broken);
  EXPECT_EQ(pow.reason, RejectReason::PowVerifyFailed);
  EXPECT_TRUE(pow.condemns_hash);

  const Block b = h.Mine();
  const BlockVerdict again = h.Accept(b);
  EXPECT_EQ(again.reason, RejectReason::DuplicateBlock);
  EXPECT_FALSE(again.condemns_hash);
  EXPECT_FALSE(h.Accept(h.Make()).condemns_hash);  // accepted
}

}  // namespace
}  // namespace murn
