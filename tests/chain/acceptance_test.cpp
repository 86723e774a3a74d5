// Block acceptance: one row per refusal reason (and the boundary that
// passes), each checking the verdict, the exact standard-error text and
// that a refusal leaves the chain state as it was.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "chain/chain_test_access.h"
#include "chain/blockchain.h"
#include "chain/difficulty.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "kit/chain_fixture.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "kit/spends.h"

namespace murn {
namespace {

using kit::BlockPlan;
using kit::ChainHarness;
using kit::KitNet;

// The text varies with i, so no two carriers from Carriers(n) are built from the same text.
Transaction Carrier(int i) { return kit::TokenCarrier("MURN_TOKEN|op" + std::to_string(i)); }

std::vector<Transaction> Carriers(int n) {
  std::vector<Transaction> v;
  for (int i = 0; i < n; ++i) v.push_back(Carrier(i));
  return v;
}

// A coinbase-shaped transaction whose byte form takes exactly `bytes`.
Transaction Filler(size_t bytes, uint8_t tag) {
  Transaction tx;
  TxInput in;
  in.prev_index = NULL_PREV_INDEX;
  in.script_sig = {tag};
  tx.inputs.push_back(in);
  // 4 + 1 + (32 + 4 + 1 + 1 + 4) + 1 + 8 + prefix + script + 4
  const size_t fixed = 4 + 1 + 42 + 1 + 8 + 4;
  // For example, bytes = 100000 gives a 99935-byte script. The formula holds only where the length
  // prefix is five bytes, and the check below catches any size that does not match.
  const size_t script = bytes - fixed - 5;  // five-byte prefix above 0xFFFF
  tx.outputs.push_back(TxOutput{0, Bytes(script, 0x51)});
  EXPECT_EQ(tx.Serialize().size(), bytes);
  return tx;
}

// h defaults to 0, because table rows send blocks with their height zeroed as decoded from bytes.
std::string Line(const std::string& reason, uint64_t h = 0) {
  return "  [AddBlock reject h=" + std::to_string(h) + "] " + reason + "\n";
}

// The depth is tip height minus fork parent height, for example 300 - 198 = 102 in the table row.
std::string DeepForkWarning(uint64_t depth) {
  return "  [WARN] A peer's branch forks " + std::to_string(depth) +
         " blocks below the tip, beyond the 100-block switch limit; staying on this branch\n";
}

// Spends the miner's coinbase output of block `height`, paying `value` back.
Transaction SpendMinerCoin(ChainHarness& h, uint64_t height, uint64_t value, uint32_t to_key = 1) {
  kit::SpendInput in{h.MinerCoin(height), h.miner};
  return kit::SignedSpend({in}, {kit::PayTo(kit::TestKey(to_key), value)});
}

// A nonce for which the proof of work fails.
void BreakPow(Block& b) {
  while (Blockchain::VerifyBlockPoW(b)) ++b.header.nonce;
}

// One table case: how to build the block, the verdict and standard-error text expected, and the
// harness settings it runs under.
struct Row {
  std::string name;
  std::function<Block(ChainHarness&)> make;
  RejectReason expect;     // None: accepted
  std::string line;        // the exact standard-error text; "" for silence
  AcceptOptions opts{};
  KitNet net = KitNet::Regtest;
  // Runs after genesis and before make, to mine blocks or adjust chain state first.
  std::function<void(ChainHarness&)> setup = nullptr;
  bool wire_height = true;  // the block carries height 0, as decoded from bytes
  CheckpointTable checkpoints = {};
};

// Makes gtest show a failing parameter by its row name.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Each row with one signature-checking thread and with eight.
class AcceptanceTable : public ::testing::TestWithParam<std::tuple<Row, size_t>> {};

// For each row: a fresh harness, genesis, setup, then the block, optionally with its height
// zeroed. The captured output and the state digest are taken just before Accept.
TEST_P(AcceptanceTable, VerdictLineAndState) {
  const auto& [row, workers] = GetParam();
  ChainHarness h(row.net, row.checkpoints, ChainRules().undo_window, workers);
  h.InsertGenesis();
  if (row.setup) row.setup(h);
  Block b = row.make(h);
  if (row.wire_height) b.height = 0;
  // Discards output from genesis, setup and block building, so only what Accept prints is
  // compared.
  h.err.Take();
  const std::string before = kit::StateDigest(h.chain);

  const BlockVerdict v = h.Accept(b, row.opts);

  // Streams the actual reason text, so a mismatch names it.
  EXPECT_EQ(v.accepted, row.expect == RejectReason::None) << RejectReasonText(v.reason);
  EXPECT_EQ(v.reason, row.expect) << RejectReasonText(v.reason);
  EXPECT_EQ(h.err.Take(), row.line);
  if (!v.accepted) {
    EXPECT_EQ(kit::StateDigest(h.chain), before) << "a refusal changed the chain state";
    // A duplicate is refused because the block is already known, so the unknown-block check does
    // not apply to it.
    if (v.reason != RejectReason::DuplicateBlock) {
      EXPECT_FALSE(h.chain.IsKnownBlock(b.header.GetHash()));
    }
  } else {
    EXPECT_TRUE(h.chain.IsKnownBlock(b.header.GetHash()));
  }
}

std::vector<Row> Rows() {
  std::vector<Row> rows;
  // Wraps a plan, captured by value, as a row's block maker.
  auto plain = [](BlockPlan plan = {}) { return [plan](ChainHarness& h) { return h.Make(plan); }; };

  rows.push_back({"EmptyTransactions", [](ChainHarness& h) {
                    Block b = h.Make();
                    b.transactions.clear();
                    kit::Reseal(b, false);
                    return b;
                  },
                  RejectReason::EmptyTransactions, Line("empty_transactions")});
  // Copying the coinbase input gives tx0 two inputs; the txid is invalidated before the block is
  // resealed.
  rows.push_back({"Tx0WithTwoInputs", [](ChainHarness& h) {
                    Block b = h.Make();
                    b.transactions[0].inputs.push_back(b.transactions[0].inputs[0]);
                    b.transactions[0].InvalidateTxID();
                    kit::Reseal(b, false);
                    return b;
                  },
                  RejectReason::Tx0NotCoinbase, Line("tx0_not_coinbase")});
  {
    // MAX_COINBASE_UNITS passes, and one unit more is refused.
    BlockPlan at_limit;
    at_limit.coinbase_value = MAX_COINBASE_UNITS;
    rows.push_back({"CoinbaseAtTenSubsidies", plain(at_limit), RejectReason::None, ""});
    BlockPlan over = at_limit;
    over.coinbase_value = MAX_COINBASE_UNITS + 1;
    rows.push_back({"CoinbaseOverTenSubsidies", plain(over), RejectReason::CoinbaseOver10x, Line("coinbase_over_10x")});
    BlockPlan wraps;
    // Each output alone is within MAX_SUPPLY_UNITS, but their sum passes it, so only the total can
    // catch the row.
    wraps.coinbase_outputs = std::vector<TxOutput>{{MAX_SUPPLY_UNITS, {0x51}}, {MAX_SUPPLY_UNITS, {0x51}}};
    rows.push_back({"CoinbaseSumPastCap", plain(wraps), RejectReason::CoinbaseOver10x, Line("coinbase_over_10x")});
  }
  {
    BlockPlan plan;
    plan.coinbase_value = 101;
    // Issued supply is set 100 below the cap: 101 overshoots by one unit and is refused, while 100
    // reaches the cap exactly and is accepted.
    rows.push_back({"SupplyCapBeforePow", plain(plan), RejectReason::SupplyCapOverflowPrePow,
                    Line("supply_cap_overflow_pre_pow"), {}, KitNet::Regtest,
                    [](ChainHarness& h) { ChainTestAccess(h.chain).SetIssuedSupply(MAX_SUPPLY_UNITS - 100); }});
    plan.coinbase_value = 100;
    rows.push_back({"SupplyCapExactlyReached", plain(plan), RejectReason::None, "", {}, KitNet::Regtest,
                    [](ChainHarness& h) { ChainTestAccess(h.chain).SetIssuedSupply(MAX_SUPPLY_UNITS - 100); }});
  }
  rows.push_back({"PowFails", [](ChainHarness& h) {
                    Block b = h.Make();
                    BreakPow(b);
                    return b;
                  },
                  RejectReason::PowVerifyFailed, Line("pow_verify_failed")});
  // The Merkle root and the proof of work are both broken, and the verdict names the proof of
  // work.
  rows.push_back({"PowAndMerkleBothFail", [](ChainHarness& h) {
                    Block b = h.Make();
                    b.header.merkle_root[0] ^= 1;
                    BreakPow(b);
                    return b;
                  },
                  RejectReason::PowVerifyFailed, Line("pow_verify_failed")});
  {
    BlockPlan at, past;
    // kStartClock plus 7200 seconds is accepted and one second more is refused; the replayed row
    // takes that later time under other options.
    at.time = static_cast<uint32_t>(ChainHarness::kStartClock + 7'200);
    past.time = static_cast<uint32_t>(ChainHarness::kStartClock + 7'201);
    rows.push_back({"TimeAtFutureLimit", plain(at), RejectReason::None, ""});
    rows.push_back({"TimePastFutureLimit", plain(past), RejectReason::TimestampInFuture, Line("timestamp_in_future")});
    rows.push_back({"TimePastFutureLimitReplayed", plain(past), RejectReason::None, "", {false, false, true}});
  }
  // A time equal to the median itself is refused. The setup mines 12 blocks so the median comes
  // from mined blocks.
  rows.push_back({"TimeEqualsBranchMedian", [](ChainHarness& h) {
                    BlockPlan plan;
                    plan.time = *h.chain.MedianTimePastAfter(h.chain.Tip().header.GetHash());
                    return h.Make(plan);
                  },
                  RejectReason::TimestampBeforeMtp, Line("timestamp_before_mtp"), {}, KitNet::Regtest,
                  [](ChainHarness& h) { h.MineBlocks(12); }});
  rows.push_back({"MerkleMismatch", [](ChainHarness& h) {
                    Block b = h.Make();
                    // Flips one root bit, then finds a nonce again, so proof of work holds and
                    // only the Merkle check fails.
                    b.header.merkle_root[5] ^= 0x40;
                    kit::SearchNonce(b);
                    return b;
                  },
                  RejectReason::MerkleMismatch, Line("merkle_mismatch")});
  {
    BlockPlan full, over;
    // With the coinbase, 4095 carriers make 4096 transactions and pass; 4096 carriers make one
    // more and are refused.
    full.txs = Carriers(4'095);
    over.txs = Carriers(4'096);
    rows.push_back({"TxCountAtLimit", plain(full), RejectReason::None, ""});
    rows.push_back({"TxCountOverLimit", plain(over), RejectReason::TooManyTxs, Line("too_many_txs")});
  }
  // Two fillers split the room left after the coinbase, so the transactions total
  // MAX_BLOCK_TX_BYTES. An odd rest such as 100001 splits into 50000 and 50001.
  rows.push_back({"BodyAtSizeLimit", [](ChainHarness& h) {
                    Block b = h.Make();
                    const size_t cb = b.transactions[0].Serialize().size();
                    const size_t rest = MAX_BLOCK_TX_BYTES - cb;
                    b.transactions.push_back(Filler(rest / 2, 1));
                    b.transactions.push_back(Filler(rest - rest / 2, 2));
                    kit::Reseal(b, false);
                    return b;
                  },
                  RejectReason::None, "", {false, true, false}});
  rows.push_back({"BodyOverSizeLimit", [](ChainHarness& h) {
                    Block b = h.Make();
                    const size_t cb = b.transactions[0].Serialize().size();
                    // One byte more than the at-limit row, split the same way.
                    const size_t rest = MAX_BLOCK_TX_BYTES - cb + 1;
                    b.transactions.push_back(Filler(rest / 2, 1));
                    b.transactions.push_back(Filler(rest - rest / 2, 2));
                    kit::Reseal(b, false);
                    return b;
                  },
                  RejectReason::BlockTooLarge, Line("block_too_large"), {false, true, false}});
  rows.push_back({"CarrierWithTwoOutputs", [](ChainHarness& h) {
                    // A second output makes the carrier fail its transaction check; idx=1 is its
                    // place after the coinbase.
                    Transaction t = Carrier(1);
                    t.outputs.push_back(TxOutput{0, kit::OpReturnScript("x")});
                    BlockPlan plan;
                    plan.txs = {t};
                    return h.Make(plan);
                  },
                  RejectReason::TxValidateFailed, "  [AddBlock reject h=0] tx_validate_failed idx=1\n"});
  // A carrier paying one unit fails, and as the second of two carriers it is reported as idx=2.
  rows.push_back({"CarrierPayingOneUnit", [](ChainHarness& h) {
                    Transaction t = Carrier(1);
                    t.outputs[0].value = 1;
                    BlockPlan plan;
                    plan.txs = {Carrier(2), t};
                    return h.Make(plan);
                  },
                  RejectReason::TxValidateFailed, "  [AddBlock reject h=0] tx_validate_failed idx=2\n"});
  // wire_height is false, so the height 77 set here stays and the reject line echoes it.
  rows.push_back({"RejectLineEchoesCallerHeight", [](ChainHarness& h) {
                    Block b = h.Make();
                    BreakPow(b);
                    b.height = 77;
                    return b;
                  },
                  RejectReason::PowVerifyFailed, Line("pow_verify_failed", 77), {}, KitNet::Regtest, nullptr, false});
  // Both transactions spend the same coin of block 1, which is why setup mines one block first.
  rows.push_back({"SameOutpointSpentTwice", [](ChainHarness& h) {
                    BlockPlan plan;
                    plan.txs = {SpendMinerCoin(h, 1, 1'000), SpendMinerCoin(h, 1, 2'000)};
                    return h.Make(plan);
                  },
                  RejectReason::IntraBlockDoubleSpend, Line("intra_block_double_spend"), {}, KitNet::Regtest,
                  [](ChainHarness& h) { h.MineBlocks(1); }});
  // b spends output 0 of a from the same block and fails its transaction check at idx 2.
  rows.push_back({"SpendOfOutputCreatedInSameBlock", [](ChainHarness& h) {
                    Transaction a = SpendMinerCoin(h, 1, 5'000);
                    kit::SpendInput in{kit::CoinOf(a, 0), kit::TestKey(1)};
                    Transaction b = kit::SignedSpend({in}, {kit::PayTo(kit::TestKey(2), 4'000)});
                    BlockPlan plan;
                    plan.txs = {a, b};
                    return h.Make(plan);
                  },
                  RejectReason::TxValidateFailed, "  [AddBlock reject h=0] tx_validate_failed idx=2\n", {},
                  KitNet::Regtest, [](ChainHarness& h) { h.MineBlocks(1); }});
  // A script of exactly MAX_OP_RETURN_SCRIPT bytes led by 0x6a passes, and one byte more is
  // refused.
  for (size_t len : {MAX_OP_RETURN_SCRIPT, MAX_OP_RETURN_SCRIPT + 1}) {
    rows.push_back({"OpReturnOf" + std::to_string(len), [len](ChainHarness& h) {
                      Transaction t = Carrier(1);
                      t.outputs[0].script_pubkey = Bytes(len, 0x00);
                      t.outputs[0].script_pubkey[0] = 0x6a;
                      BlockPlan plan;
                      plan.txs = {t};
                      return h.Make(plan);
                    },
                    len == MAX_OP_RETURN_SCRIPT ? RejectReason::None : RejectReason::OpReturnTooLarge,
                    len == MAX_OP_RETURN_SCRIPT ? "" : Line("op_return_too_large")});
  }
  // A 1000-byte output led by 0x6a in the coinbase is accepted.
  rows.push_back({"LongOpReturnInCoinbase", [](ChainHarness& h) {
                    auto outs = kit::SplitCoinbase(1, BLOCK_REWARD_UNITS, h.miner.GetP2PKHScript());
                    Bytes big(1'000, 0x01);
                    big[0] = 0x6a;
                    outs.push_back(TxOutput{0, big});
                    BlockPlan plan;
                    plan.coinbase_outputs = outs;
                    return h.Make(plan);
                  },
                  RejectReason::None, ""});
  rows.push_back({"RepeatedLastTransaction", [](ChainHarness& h) {
                    BlockPlan plan;
                    plan.txs = {Carrier(1), Carrier(2)};
                    Block b = h.Make(plan);
                    // The copy leaves the Merkle root and header hash unchanged, so the repeated
                    // transaction id is what refuses the block.
                    b.transactions.push_back(b.transactions.back());  // same Merkle root
                    return b;
                  },
                  RejectReason::DuplicateTxid, Line("duplicate_txid")});
  // Mine already connected the block, so sending it again meets the silent duplicate test.
  rows.push_back({"BlockSentTwice", [](ChainHarness& h) { return h.Mine(); }, RejectReason::DuplicateBlock, ""});
  // A checkpoint at height 1 for another hash refuses the block even with both skip options set.
  rows.push_back({"CheckpointWithBothSkips", plain(), RejectReason::CheckpointMismatch, Line("checkpoint_mismatch"),
                  {true, true, false}, KitNet::Regtest, nullptr, true, CheckpointTable{{1, std::string(64, 'a')}}});
  // The parent is a hash of 0x42 bytes that the chain does not hold, and the refusal prints
  // nothing.
  rows.push_back({"OrphanParent", [](ChainHarness& h) {
                    BlockPlan plan;
                    plan.parent = Bytes32{};
                    plan.parent->fill(0x42);
                    plan.bits = REGTEST_FIXED_BITS;
                    return h.Make(plan);
                  },
                  RejectReason::OrphanParentUnknown, ""});
  {
    // Tip at 300: a new block at 199 is too deep, one at 200 a side block.
    auto side_at = [](uint64_t parent_height) {
      return [parent_height](ChainHarness& h) {
        BlockPlan plan;
        plan.parent = h.chain.GetBlock(parent_height).header.GetHash();
        plan.tag = "side";
        return h.Make(plan);
      };
    };
    auto tip300 = [](ChainHarness& h) { h.MineBlocks(300); };
    // The deep-fork warning is printed before the reject line, so the expected text joins both.
    rows.push_back({"ParentAt198UnderTip300", side_at(198), RejectReason::ReorgBeyondMaxDepth,
                    DeepForkWarning(102) + Line("reorg_beyond_max_depth"), {}, KitNet::Regtest, tip300});
    rows.push_back({"ParentAt199UnderTip300", side_at(199), RejectReason::None, "", {}, KitNet::Regtest, tip300});
  }
  {
    auto tip199 = [](ChainHarness& h) { h.MineBlocks(199); };
    auto miner_only = [](ChainHarness& h) {
      BlockPlan plan;
      plan.coinbase_outputs = std::vector<TxOutput>{kit::PayTo(h.miner, BLOCK_REWARD_UNITS)};
      return h.Make(plan);
    };
    // After 199 mined blocks, a coinbase paying BLOCK_REWARD_UNITS to the miner alone is refused.
    // It is accepted when the options are {true, false, false}.
    rows.push_back({"HundredthBlockPayingMiner", miner_only, RejectReason::CoinbaseOutputsInvalid,
                    Line("coinbase_outputs_invalid"), {}, KitNet::Regtest, tip199});
    rows.push_back({"HundredthBlockPayingMinerSkipPow", miner_only, RejectReason::None, "", {true, false, false},
                    KitNet::Regtest, tip199});
  }
  // Bits 0x1f00ffff on regtest are refused, even though both the plan and the options skip proof
  // of work.
  rows.push_back({"RegtestWithGenesisBitsSkipPow", [](ChainHarness& h) {
                    BlockPlan plan;
                    plan.bits = 0x1f00ffff;
                    plan.skip_pow = true;
                    return h.Make(plan);
                  },
                  RejectReason::BadDifficultyBits, Line("bad_difficulty_bits"), {true, true, false}});
  // On the main-like net, bits that differ from the expected value are refused; the plain block's
  // own bits pass.
  rows.push_back({"MainLikeOffRetargetSkipPow", [](ChainHarness& h) {
                    BlockPlan plan;
                    plan.bits = 0x1f00fffe;
                    return h.Make(plan);
                  },
                  RejectReason::BadDifficultyBits, Line("bad_difficulty_bits"), {true, true, false}, KitNet::MainLike});
  rows.push_back({"MainLikeOnRetargetSkipPow", plain(), RejectReason::None, "", {true, false, false}, KitNet::MainLike});
  rows.push_back({"MinedWithFlagBit", [](ChainHarness& h) {
                    BlockPlan plan;
                    plan.bits = 0x20ffffff;  // same target as 0x207fffff, not canonical
                    return h.Make(plan);
                  },
                  RejectReason::BadDifficultyBits, Line("bad_difficulty_bits")});
  return rows;
}

// Runs every row under each worker count from kit::SigWorkerCounts, naming each case by row and
// count.
INSTANTIATE_TEST_SUITE_P(Rows, AcceptanceTable,
                         ::testing::Combine(::testing::ValuesIn(Rows()), kit::SigWorkerCounts()),
                         [](const auto& info) {
                           return kit::WithWorkers(std::get<0>(info.param).name, std::get<1>(info.param));
                         });

class AcceptanceCases : public ::testing::Test {
 protected:
  ChainHarness h;
  void SetUp() override { h.InsertGenesis(); }
};

// The forged block shares the genuine block's header hash. A DuplicateTxid refusal must neither
// condemn nor record that hash, so the genuine block is accepted afterwards at height 1.
TEST_F(AcceptanceCases, RepeatedLastTransactionIsRefusedAndGenuineBlockAcceptedLater) {
  BlockPlan plan;
  plan.txs = {Carrier(1), Carrier(2)};
  const Block genuine = h.Make(plan);
  Block forged = genuine;
  forged.transactions.push_back(forged.transactions.back());
  ASSERT_EQ(ComputeMerkleRoot(forged.transactions), genuine.header.merkle_root);
  ASSERT_EQ(forged.header.GetHash(), genuine.header.GetHash());

  const std::string before = kit::StateDigest(h.chain);
  const BlockVerdict v = h.Accept(forged);
  EXPECT_EQ(v.reason, RejectReason::DuplicateTxid);
  EXPECT_FALSE(CondemnsHash(v.reason));
  EXPECT_EQ(h.err.Take(), Line("duplicate_txid", 1));
  EXPECT_EQ(kit::StateDigest(h.chain), before);
  EXPECT_FALSE(h.chain.IsKnownBlock(genuine.header.GetHash()));

  EXPECT_TRUE(h.Accept(genuine).accepted);
  EXPECT_EQ(h.chain.TipHeight(), 1u);
}

TEST_F(AcceptanceCases, SecondDeliveryOfABlockIsSilent) {
  const Block b = h.Mine();
  const std::string before = kit::StateDigest(h.chain);
  h.err.Take();
  const BlockVerdict v = h.Accept(b);
  EXPECT_FALSE(v.accepted);
  EXPECT_EQ(v.reason, RejectReason::DuplicateBlock);
  EXPECT_EQ(h.err.Take(), "");
  EXPECT_EQ(kit::StateDigest(h.chain), before);
}

TEST_F(AcceptanceCases, ConnectedBlockSentAgainSkipsTransactionChecks) {
  h.MineBlocks(1);
  // Block 2 spends the miner coin of block 1, so the coin is gone by the time the block is sent
  // again.
  const Block b = h.Mine({SpendMinerCoin(h, 1, 1'000)});
  h.err.Take();
  // Its spend is gone from the set; it no longer extends the tip, so it
  // meets the silent duplicate test instead of a transaction failure.
  EXPECT_EQ(h.Accept(b).reason, RejectReason::DuplicateBlock);
  EXPECT_EQ(h.err.Take(), "");
}

// After 103 blocks, block 1 is no longer stored, and sending it again is refused as too deep.
TEST_F(AcceptanceCases, PrunedBlockSentAgainIsTooDeep) {
  h.MineBlocks(103);
  const Block old = h.chain.GetBlock(1);
  EXPECT_FALSE(h.chain.HasStoredBlock(old.header.GetHash()));
  EXPECT_EQ(h.Accept(old).reason, RejectReason::ReorgBeyondMaxDepth);
  EXPECT_EQ(h.err.Take(), Line("reorg_beyond_max_depth", 1));
}

// Two sides of a split that lasted past the switch limit stay apart; the
// node says so once per refused branch, not once per copy of it.
TEST_F(AcceptanceCases, BranchBeyondTheSwitchLimitIsReportedOnce) {
  // A branch off block 2 under tip 110 is 108 deep. It is warned about once, while each of its
  // three copies prints its own reject line at height 3.
  h.MineBlocks(110);
  BlockPlan plan;
  plan.parent = h.chain.GetBlock(2).header.GetHash();
  plan.tag = "other side";
  const Block branch = h.Make(plan);
  for (int copy = 0; copy < 3; ++copy) EXPECT_EQ(h.Accept(branch).reason, RejectReason::ReorgBeyondMaxDepth);
  EXPECT_EQ(h.err.Take(), DeepForkWarning(108) + Line("reorg_beyond_max_depth", 3) + Line("reorg_beyond_max_depth", 3) +
                              Line("reorg_beyond_max_depth", 3));
  // A different branch from the same fork point is warned about again.
  plan.tag = "third side";
  EXPECT_EQ(h.Accept(h.Make(plan)).reason, RejectReason::ReorgBeyondMaxDepth);
  EXPECT_EQ(h.err.Take(), DeepForkWarning(108) + Line("reorg_beyond_max_depth", 3));
  // A block this node itself holds, sent again, is no branch.
  EXPECT_EQ(h.Accept(h.chain.GetBlock(3)).reason, RejectReason::ReorgBeyondMaxDepth);
  EXPECT_EQ(h.err.Take(), Line("reorg_beyond_max_depth", 3));
}

TEST_F(AcceptanceCases, MatchingCheckpointPasses) {
  const Block b = h.Make();
  // A checkpoint naming this very block's hash at height 1 lets it in.
  kit::ChainHarness ok(KitNet::Regtest, CheckpointTable{{1, HashToHex(b.header.GetHash())}});
  ok.InsertGenesis();
  EXPECT_TRUE(ok.Accept(b).accepted);
}

TEST_F(AcceptanceCases, SideBlockTransactionsWaitForTheirBranch) {
  h.MineBlocks(2);
  // Spends the miner coin of block 2, which the side branch (forking at 1)
  // does not have: not verified now, so the block stays a side block.
  const Transaction spend = SpendMinerCoin(h, 2, 1'000);
  BlockPlan plan;
  plan.parent = h.chain.GetBlock(1).header.GetHash();
  plan.tag = "side";
  plan.txs = {spend};
  const Block side = h.Make(plan);
  EXPECT_TRUE(h.Accept(side).accepted);
  EXPECT_EQ(h.err.Take(), "");
  EXPECT_TRUE(h.chain.GetUTXO(h.MinerCoin(2).txid, h.MinerCoin(2).vout).has_value());
  // The same spend extending the tip is verified and connects.
  BlockPlan on_tip;
  on_tip.txs = {spend};
  EXPECT_TRUE(h.Accept(h.Make(on_tip)).accepted);
}

TEST_F(AcceptanceCases, NonCanonicalBitsRefusedAtHeightZero) {
  kit::ChainHarness empty;
  Block g = CreateGenesisBlock();
  // On an empty chain, a genesis with bits of zero mantissa is refused even with both skips, and
  // the chain stays empty.
  g.header.bits = 0x1f000000;  // zero mantissa
  EXPECT_EQ(empty.Accept(g, {true, true, false}).reason, RejectReason::BadDifficultyBits);
  EXPECT_EQ(empty.err.Take(), Line("bad_difficulty_bits"));
  EXPECT_TRUE(empty.chain.Empty());
}

// A side block of equal work leaves the tip as it was. Lookup by hash does not find it, yet it is
// known and marked off the active chain.
TEST_F(AcceptanceCases, SideBlockWithEqualWorkChangesNothingVisible) {
  h.MineBlocks(2);
  const Bytes32 tip = h.chain.Tip().header.GetHash();
  BlockPlan plan;
  plan.parent = h.chain.GetBlock(1).header.GetHash();
  plan.tag = "side";
  const Block side = h.Make(plan);
  EXPECT_TRUE(h.Accept(side).accepted);
  EXPECT_EQ(h.chain.Tip().header.GetHash(), tip);
  EXPECT_FALSE(h.chain.GetBlockByHash(side.header.GetHash()).has_value());
  EXPECT_TRUE(h.chain.IsKnownBlock(side.header.GetHash()));
  EXPECT_FALSE(h.chain.IndexEntry(side.header.GetHash())->in_active_chain);
}

TEST_F(AcceptanceCases, HeavierSideBranchFailsToReorganiseAndStaysRegistered) {
  h.MineBlocks(2);
  BlockPlan plan;
  plan.parent = h.chain.GetBlock(1).header.GetHash();
  plan.tag = "side";
  // Taken without its proof of work, which the reorganisation checks.
  Block s1 = h.Make(plan);
  // s1 gets a broken nonce and is taken under {true, false, false}. s2 then makes the side branch
  // heavier, and the switch, checking s1's proof of work, fails. s2 is refused silently but stays
  // known, so resending it is a duplicate.
  BreakPow(s1);
  ASSERT_TRUE(h.Accept(s1, {true, false, false}).accepted);
  plan.parent = s1.header.GetHash();
  const Block s2 = h.Make(plan);
  h.err.Take();
  const BlockVerdict v = h.Accept(s2);
  EXPECT_FALSE(v.accepted);
  EXPECT_EQ(v.reason, RejectReason::ReorgFailed);
  EXPECT_EQ(h.err.Take(), "");
  EXPECT_TRUE(h.chain.IsKnownBlock(s2.header.GetHash()));
  EXPECT_EQ(h.chain.TipHeight(), 2u);
  EXPECT_EQ(h.Accept(s2).reason, RejectReason::DuplicateBlock);
}

TEST_F(AcceptanceCases, LateCoinbaseShapedOutputIsSilentAndRegistered) {
  Transaction big = Carrier(1);
  // A later transaction paying more than MAX_COINBASE_UNITS is refused silently, the block is
  // still registered, and the tip stays at 0.
  big.outputs[0].value = MAX_COINBASE_UNITS + 1;
  BlockPlan plan;
  plan.txs = {big};
  const Block b = h.Make(plan);
  h.err.Take();
  const BlockVerdict v = h.Accept(b, {false, true, false});
  EXPECT_FALSE(v.accepted);
  EXPECT_EQ(v.reason, RejectReason::LateCoinbaseOutput);
  EXPECT_EQ(h.err.Take(), "");
  EXPECT_TRUE(h.chain.IsKnownBlock(b.header.GetHash()));
  EXPECT_EQ(h.chain.TipHeight(), 0u);
}

// Pins which reasons mark the block hash itself as bad and which leave it free to arrive again.
TEST(RejectReasonTest, CondemnsOnlyWhatTheHashItselfEarns) {
  for (RejectReason r : {RejectReason::DuplicateBlock, RejectReason::OrphanParentUnknown,
                         RejectReason::TimestampInFuture, RejectReason::MerkleMismatch, RejectReason::DuplicateTxid,
                         RejectReason::None}) {
    EXPECT_FALSE(CondemnsHash(r)) << RejectReasonText(r);
  }
  for (RejectReason r : {RejectReason::PowVerifyFailed, RejectReason::TxValidateFailed,
                         RejectReason::BadDifficultyBits, RejectReason::CheckpointMismatch,
                         RejectReason::ReorgBeyondMaxDepth, RejectReason::CoinbaseOutputsInvalid}) {
    EXPECT_TRUE(CondemnsHash(r)) << RejectReasonText(r);
  }
  EXPECT_TRUE(IsSilentReason(RejectReason::ReorgFailed));
  EXPECT_TRUE(IsSilentReason(RejectReason::LateCoinbaseOutput));
  EXPECT_EQ(RejectReasonText(RejectReason::SupplyCapOverflowPrePow), "supply_cap_overflow_pre_pow");
}

}  // namespace
}  // namespace murn
