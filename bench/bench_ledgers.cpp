// Cost of feeding blocks to the ledgers: a full block of ENDORSE operations
// (half signed by the validator's own spend, half in null-input carriers)
// against 100 and 1,000 validators, expressed also in Verify calls; and a
// block of plain payments against a pass that only extracts payloads.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/keys.h"
#include "ledgers/ledger_ops.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/token_ledger.h"
#include "ledgers/validator_registry.h"
#include "tests/ledgers/ledger_kit.h"

namespace {

using murn::test::TestKey;

// Number of ENDORSE operations in the timed block; BM_EndorseBlock checks the recorded count
// against it after the loop.
constexpr size_t kEndorseOps = 4000;

// Registers `validators` keys in one block, then builds one block of kEndorseOps endorsement
// transactions spread over those keys.
struct EndorseFixture {
  std::vector<TestKey> keys;
  murn::ValidatorRegistry registry;
  murn::Block block;
  size_t block_bytes = 0;

  explicit EndorseFixture(size_t validators) {
    registry.force_active_ = true;
    // Every address gets the same stake of 10,000,000,000 while the registrations are processed.
    auto stake_of = [](const std::string&) -> uint64_t { return 10'000'000'000; };
    std::vector<murn::Transaction> regs;
    for (size_t i = 0; i < validators; ++i) {
      // Seeds start at 1000, so these keys differ from the ones the payment benchmarks use (5, 50
      // to 65 and 77).
      keys.emplace_back(static_cast<uint32_t>(1000 + i));
      regs.push_back(murn::test::SignedSpend(keys.back(), {"MURN_VALIDATOR|REGISTER|" + keys.back().pub_hex},
                                             static_cast<uint32_t>(i)));
    }
    // All registrations go in through a single block, before any endorsement is built.
    registry.ProcessBlock(murn::test::MakeBlock(1, std::move(regs)), stake_of);

    // Every operation endorses this one fixed hash; only the height and the signer vary.
    const murn::Bytes32 hash = murn::Hash256d(murn::Bytes{7});
    std::vector<murn::Transaction> txs;
    for (size_t i = 0; i < kEndorseOps; ++i) {
      const TestKey& k = keys[i % validators];
      // Keys cycle with i, so height is the round number: with 100 validators, i 0..99 give height
      // 0 and i 3900..3999 give height 39; with 1,000 validators the heights run 0..3.
      const uint64_t h = i / validators;  // one endorsement per validator and height
      const std::string op = murn::ValidatorRegistry::BuildEndorseOp(
          h, murn::HashToHex(hash),
          murn::BytesToHex(murn::Sign(k.priv, murn::ValidatorRegistry::BuildEndorseMessage(h, hash))));
      // The op output alone, so the block stays near 1 MB.
      murn::Transaction tx;
      // Even ops are signed by the validator's own key. Odd ops go in carriers, whose input gets
      // one byte taken from i, and the id is invalidated because the input changed after it was
      // built.
      if (i % 2 == 0) {
        tx = murn::test::UnsignedSpend(1, {op}, static_cast<uint32_t>(100000 + i));
        tx.outputs.erase(tx.outputs.begin());
        murn::test::SignInput(tx, 0, k);
      } else {
        tx = murn::test::Carrier({op});
        tx.outputs.erase(tx.outputs.begin());
        tx.inputs[0].script_sig.push_back(static_cast<uint8_t>(i));
        tx.InvalidateTxID();
      }
      txs.push_back(std::move(tx));
    }
    block = murn::test::MakeBlock(kEndorseOps, std::move(txs));
    // Serialized once, for the block_bytes counter.
    block_bytes = block.Serialize().size();
  }
};

// The fixture is static and rebuilt only when the validator count changes, because building it
// signs 4,000 messages.
void BM_EndorseBlock(benchmark::State& state) {
  static std::unique_ptr<EndorseFixture> f;
  static size_t made_for = 0;
  if (!f || made_for != static_cast<size_t>(state.range(0))) {
    f = std::make_unique<EndorseFixture>(static_cast<size_t>(state.range(0)));
    made_for = static_cast<size_t>(state.range(0));
  }
  // During the timed pass, stake lookups return 0 for every address.
  auto stake_of = [](const std::string&) -> uint64_t { return 0; };
  size_t recorded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Endorsements are cleared outside the timing, so each pass starts from an empty set.
    f->registry.ClearEndorsements();
    state.ResumeTiming();
    f->registry.ProcessBlock(f->block, stake_of);
    state.PauseTiming();
    recorded = 0;
    // Counting is untimed; after the loop, `recorded` holds the count from the last pass.
    for (const auto& [h, list] : f->registry.endorsements_) recorded += list.size();
    state.ResumeTiming();
  }
  if (recorded != kEndorseOps) state.SkipWithError("not every endorsement was recorded");
  state.counters["ops"] = static_cast<double>(kEndorseOps);
  state.counters["block_bytes"] = static_cast<double>(f->block_bytes);
  // The iteration-invariant rate is ops times iterations over time, and kInvert turns it into
  // seconds per op.
  state.counters["per_op"] =
      benchmark::Counter(static_cast<double>(kEndorseOps), benchmark::Counter::kIsIterationInvariantRate |
                                                                benchmark::Counter::kInvert);
}
BENCHMARK(BM_EndorseBlock)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

// One signature check, the unit the endorsement block's cost is also expressed in.
void BM_Verify(benchmark::State& state) {
  TestKey k(5);
  const murn::Bytes32 digest = murn::Hash256d(murn::Bytes{1, 2});
  const murn::Bytes der = murn::Sign(k.priv, digest);
  for (auto _ : state) benchmark::DoNotOptimize(murn::Verify(k.pub, digest, der));
}
BENCHMARK(BM_Verify)->Unit(benchmark::kMicrosecond);

// Built once: 1,000 spends whose keys cycle through 16 seeds (50 to 65), each with one extra
// 700-unit output to key 77. Every input is signed again after that output is added.
const murn::Block& PaymentBlock() {
  static const murn::Block block = [] {
    std::vector<murn::Transaction> txs;
    for (uint32_t i = 0; i < 1000; ++i) {
      TestKey k(50 + i % 16);
      murn::Transaction tx = murn::test::SignedSpend(k, {}, i, 2);
      tx.outputs.push_back(murn::TxOutput{700, TestKey(77).Script()});
      for (size_t in = 0; in < tx.inputs.size(); ++in) murn::test::SignInput(tx, in, k);
      txs.push_back(std::move(tx));
    }
    return murn::test::MakeBlock(500, std::move(txs));
  }();
  return block;
}

// Three passes, one for each ledger in BM_PaymentsThreeLedgers, each pulling the OP_RETURN payload
// of every output.
void BM_PaymentsExtractOnly(benchmark::State& state) {
  const murn::Block& block = PaymentBlock();
  for (auto _ : state) {
    size_t n = 0;
    for (int pass = 0; pass < 3; ++pass)
      for (const auto& tx : block.transactions)
        for (const auto& out : tx.outputs) n += murn::ExtractOpReturnPayload(out.script_pubkey).size();
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_PaymentsExtractOnly)->Unit(benchmark::kMicrosecond);

// The ledgers live across iterations, so every iteration feeds the same block into state left by
// the ones before.
void BM_PaymentsThreeLedgers(benchmark::State& state) {
  const murn::Block& block = PaymentBlock();
  murn::StakingLedger staking;
  murn::ValidatorRegistry registry;
  registry.force_active_ = true;
  murn::OnChainTokenLedger tokens;
  // The registry's stake lookups read the staking ledger's current state.
  auto stake_of = [&](const std::string& a) { return staking.GetStake(a); };
  for (auto _ : state) {
    staking.ProcessBlock(block);
    registry.ProcessBlock(block, stake_of);
    tokens.ProcessBlock(block);
  }
}
BENCHMARK(BM_PaymentsThreeLedgers)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
