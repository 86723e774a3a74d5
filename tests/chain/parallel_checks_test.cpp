// The transaction checks of a block whose signatures are spread over the
// signature pool: the verdict and the reject line are those of the first
// failing step of the first failing transaction, whatever the pool size
// and whichever thread finds a bad signature first.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chain/blockchain.h"
#include "kit/chain_fixture.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "kit/spends.h"

namespace murn {
namespace {

using kit::ChainHarness;
using kit::ScriptSigFault;
using kit::SpendInput;

constexpr uint32_t kCoins = 250;

// Genesis, one empty block, then one transaction paying kCoins outputs to
// key 1. Built alike on every fresh chain, so that a block made on one is
// judged the same way on any other.
struct FannedChain {
  explicit FannedChain(size_t workers)
      : h(std::make_unique<ChainHarness>(kit::KitNet::Regtest, CheckpointTable{}, ChainRules().undo_window,
                                         workers)) {
    h->InsertGenesis();
    h->MineBlocks(1);
    const UTXO paid = h->MinerCoin(1);
    fan = kit::SignedSpend({{paid, h->miner}}, std::vector<TxOutput>(kCoins, kit::PayTo(kit::TestKey(1), 1'000)));
    h->Mine({fan});
  }
  SpendInput Coin(uint32_t i) const { return SpendInput{kit::CoinOf(fan, i, 2), kit::TestKey(1)}; }

  std::unique_ptr<ChainHarness> h;
  Transaction fan;
};

struct Verdict {
  RejectReason reason;
  std::string line;
};

// The block judged by fresh chains with one worker and with eight: both
// give `want`, and a refusal leaves each chain as it was.
void ExpectOnEveryPoolSize(const Block& b, const Verdict& want, const std::string& what) {
  for (size_t workers : {size_t{1}, size_t{8}}) {
    FannedChain c(workers);
    c.h->err.Take();
    const std::string before = kit::StateDigest(c.h->chain);
    const BlockVerdict v = c.h->Accept(b);
    EXPECT_EQ(v.reason, want.reason) << what << " with " << workers << " workers: " << RejectReasonText(v.reason);
    EXPECT_EQ(c.h->err.Take(), want.line) << what << " with " << workers << " workers";
    if (!v.accepted) {
      EXPECT_EQ(kit::StateDigest(c.h->chain), before) << what;
    }
  }
}

std::string TxLine(size_t idx) {
  return "  [AddBlock reject h=3] tx_validate_failed idx=" + std::to_string(idx) + "\n";
}

// Transactions of 30 inputs each over the first 240 coins: input 200 (the
// 199th from 0) is input 19 of the seventh transaction.
std::vector<Transaction> WideSpends(const FannedChain& c, const std::function<void(Transaction&, size_t)>& spoil) {
  std::vector<Transaction> txs;
  for (uint32_t first = 0; first < 240; first += 30) {
    std::vector<SpendInput> ins;
    for (uint32_t i = first; i < first + 30; ++i) ins.push_back(c.Coin(i));
    Transaction tx = kit::SignedSpend(ins, {kit::PayTo(kit::TestKey(2), 30 * 1'000)});
    for (uint32_t i = 0; i < 30; ++i) spoil(tx, first + i);
    txs.push_back(std::move(tx));
  }
  return txs;
}

TEST(ParallelChecks, EachScriptFaultAtTheTwoHundredthInputNamesItsTransaction) {
  FannedChain maker(1);
  for (const auto& c : kit::ScriptSigFaultCases()) {
    kit::BlockPlan plan;
    plan.txs = WideSpends(maker, [&](Transaction& tx, size_t coin) {
      if (coin == 199) kit::SpoilScriptSig(tx, 19, c.fault, maker.Coin(199));
    });
    const Verdict want = c.valid ? Verdict{RejectReason::None, ""} : Verdict{RejectReason::TxValidateFailed, TxLine(7)};
    ExpectOnEveryPoolSize(maker.h->Make(plan), want, "fault " + std::to_string(static_cast<int>(c.fault)));
  }
}

TEST(ParallelChecks, LowestBadInputDecidesWhereverOthersLie) {
  const struct {
    std::vector<size_t> bad;  // coins whose spending input gets a flipped signature
    size_t idx;
  } cases[] = {
      {{199}, 7}, {{199, 235}, 7}, {{235, 199}, 7}, {{239}, 8}, {{0}, 1}, {{29, 30}, 1}, {{30, 239, 100}, 2},
  };
  FannedChain maker(1);
  for (const auto& c : cases) {
    kit::BlockPlan plan;
    plan.txs = WideSpends(maker, [&](Transaction& tx, size_t coin) {
      for (size_t b : c.bad) {
        if (coin == b) {
          kit::SpoilScriptSig(tx, static_cast<uint32_t>(coin % 30), ScriptSigFault::FlippedSignature, maker.Coin(b));
        }
      }
    });
    ExpectOnEveryPoolSize(maker.h->Make(plan), {RejectReason::TxValidateFailed, TxLine(c.idx)},
                          "first bad coin " + std::to_string(c.bad[0]));
  }
}

// Bad signatures against the checks that run without them: a double spend,
// a missing coin, a rule fault. Each row lists the transactions after the
// coinbase.
TEST(ParallelChecks, BadSignatureAgainstOtherFaultsDecidesInBlockOrder) {
  FannedChain maker(1);
  enum Kind { Good, BadSig, Respend, BadSigRespend, Missing, LongCarrier };
  // Spends of coin `k`; a respend pays another key, so its id differs.
  auto make = [&](Kind kind, uint32_t k) {
    if (kind == LongCarrier) {
      Transaction t = kit::TokenCarrier("MURN_TOKEN|long");
      t.outputs[0].script_pubkey.resize(MAX_OP_RETURN_SCRIPT + 1, 0x00);
      t.InvalidateTxID();
      return t;
    }
    const bool again = kind == Respend || kind == BadSigRespend;
    Transaction tx = kit::SignedSpend({maker.Coin(k)}, {kit::PayTo(kit::TestKey(again ? 3 : 2), 1'000)});
    if (kind == Missing) {
      tx.inputs[0].prev_index = kCoins + 5;
      tx.InvalidateTxID();
    }
    if (kind == BadSig || kind == BadSigRespend) {
      kit::SpoilScriptSig(tx, 0, ScriptSigFault::FlippedSignature, maker.Coin(k));
    }
    return tx;
  };
  const Verdict double_spend{RejectReason::IntraBlockDoubleSpend, "  [AddBlock reject h=3] intra_block_double_spend\n"};
  const Verdict rule{RejectReason::OpReturnTooLarge, "  [AddBlock reject h=3] op_return_too_large\n"};
  const struct {
    std::string name;
    std::vector<std::pair<Kind, uint32_t>> txs;
    Verdict want;
  } rows[] = {
      {"SigBeforeDoubleSpend", {{BadSig, 0}, {Good, 1}, {Respend, 1}}, {RejectReason::TxValidateFailed, TxLine(1)}},
      {"DoubleSpendBeforeSig", {{Good, 0}, {Respend, 0}, {BadSig, 2}}, double_spend},
      {"SigBeforeRuleFault", {{Good, 0}, {BadSig, 1}, {LongCarrier, 0}}, {RejectReason::TxValidateFailed, TxLine(2)}},
      {"RuleFaultBeforeSig", {{LongCarrier, 0}, {BadSig, 1}}, rule},
      {"SigAndDoubleSpendInOneTx", {{Good, 0}, {BadSigRespend, 0}}, {RejectReason::TxValidateFailed, TxLine(2)}},
      {"MissingCoinBeforeSig", {{Good, 0}, {Missing, 0}, {BadSig, 1}}, {RejectReason::TxValidateFailed, TxLine(2)}},
      {"SigBeforeMissingCoin", {{Good, 0}, {BadSig, 1}, {Missing, 0}}, {RejectReason::TxValidateFailed, TxLine(2)}},
      {"RuleFaultAfterGoodSpends", {{Good, 0}, {Good, 1}, {LongCarrier, 0}}, rule},
      {"AllGood", {{Good, 0}, {Good, 1}}, {RejectReason::None, ""}},
  };
  for (const auto& row : rows) {
    kit::BlockPlan plan;
    for (const auto& [kind, k] : row.txs) plan.txs.push_back(make(kind, k));
    ExpectOnEveryPoolSize(maker.h->Make(plan), row.want, row.name);
  }
}

}  // namespace
}  // namespace murn
