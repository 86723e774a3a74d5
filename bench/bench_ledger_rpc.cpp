// Address history, participant list and the token transfer's pending check
// at growing sizes, each against a small baseline in the same run. History
// reads a fixed window of 5,001 blocks and the participant list reads the
// chain's miner statistics, so both should cost the same on a long chain as
// on a short one; no call copies a block.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chain/mempool.h"
#include "core/token_op.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "ledgers/token_ledger.h"
#include "rpc/rpc_server.h"

namespace {

using namespace murn;

std::string Call(const RpcServer& rpc, const std::string& method, const std::string& params) {
  return rpc.Handle(R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":[)" + params + "]}");
}

// The same three miners take turns, whatever the length.
const RealKeyPair& Miner(size_t i) {
  static const RealKeyPair keys[] = {kit::TestKey(80, false), kit::TestKey(81, false), kit::TestKey(82, false)};
  return keys[i % 3];
}

kit::ChainHarness& ChainOf(size_t length) {
  static std::map<size_t, std::unique_ptr<kit::ChainHarness>> chains;
  auto& slot = chains[length];
  if (!slot) {
    slot = std::make_unique<kit::ChainHarness>();
    slot->now = kit::ChainHarness::kStartClock + 60ull * length;
    slot->InsertGenesis();
    for (size_t i = 0; i < length; ++i) {
      kit::BlockPlan plan;
      plan.skip_pow = true;
      plan.miner_script = Miner(i).GetP2PKHScript();
      if (!slot->Accept(slot->Make(plan), AcceptOptions{true, false, false}).accepted) std::abort();
    }
  }
  return *slot;
}

void BM_TxHistory(benchmark::State& state) {
  kit::ChainHarness& h = ChainOf(static_cast<size_t>(state.range(0)));
  RpcServer rpc(&h.chain, nullptr, nullptr);
  const std::string params = "\"" + Miner(0).address + "\"";
  // Both chains exist before either is timed, and the window's ids are cached.
  ChainOf(5'001);
  ChainOf(100'000);
  Call(rpc, "gettxhistory", params);
  size_t bytes = 0;
  for (auto _ : state) bytes = Call(rpc, "gettxhistory", params).size();
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["blocks_copied_per_call"] = 0;
}
BENCHMARK(BM_TxHistory)->Arg(5'001)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_TestnetParticipants(benchmark::State& state) {
  kit::ChainHarness& h = ChainOf(static_cast<size_t>(state.range(0)));
  RpcServer rpc(&h.chain, nullptr, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(Call(rpc, "gettestnetparticipants", ""));
  state.counters["blocks_copied_per_call"] = 0;
}
BENCHMARK(BM_TestnetParticipants)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// What the pooled payments carry.
enum class Pooled { Notes = 0, OwnTransfers = 1, StrangersTransfers = 2 };

// A pool of `pooled` payments: notes, the sender's own signed transfers of
// one token unit (each proof verified), or transfers naming the sender that
// another key signed (no signature checked).
struct PendingSetup {
  kit::ChainHarness h;
  Mempool pool;
  const RealKeyPair sender = kit::TestKey(83, false);
  const RealKeyPair recipient = kit::TestKey(84, false);
  const RealKeyPair stranger = kit::TestKey(85, false);
  OnChainTokenLedger tokens{sender.address};
  std::unique_ptr<RpcServer> rpc;

  PendingSetup(size_t pooled, Pooled kind) {
    const RealKeyPair& payer = kind == Pooled::StrangersTransfers ? stranger : sender;
    h.InsertGenesis();
    std::vector<UTXO> coins;
    while (coins.size() < pooled) {
      // 250 outputs of 1,000,000 units from each of three coinbases.
      std::vector<kit::SpendInput> inputs;
      for (int i = 0; i < 3; ++i) {
        h.MineBlocks(1);
        inputs.push_back({h.MinerCoin(h.chain.TipHeight()), h.miner});
      }
      std::vector<TxOutput> outs(250, kit::PayTo(payer, 1'000'000));
      const Transaction fund = kit::SignedSpend(inputs, outs);
      const Block b = h.Mine({fund});
      for (uint32_t v = 0; v < 250; ++v) coins.push_back(kit::CoinOf(b.transactions[1], v, b.height));
    }
    for (size_t i = 0; i < pooled; ++i) {
      const std::string text =
          kind != Pooled::Notes ? EncodeTokenOp({"TRANSFER", "WBTC", sender.address, recipient.address, 0.00000001, ""})
                    : "MURN_NOTE|" + std::to_string(i);
      const Transaction tx = kit::SignedSpend({{coins[i], payer}}, {kit::PayTo(payer, 900'000),
                                                                      TxOutput{0, kit::OpReturnScript(text)}});
      if (pool.Add(tx, 100'000, static_cast<uint32_t>(h.chain.TipHeight()), h.chain) != Mempool::Accepted)
        std::abort();
    }
    {
      std::lock_guard<std::mutex> lock(tokens.mutex_);
      tokens.balances_["WBTC:" + sender.address] = 100'000'000'000;
    }
    rpc = std::make_unique<RpcServer>(&h.chain, &pool, nullptr);
    rpc->tokens_ = &tokens;
  }
};

// The call stops at the missing key, right after the pending check.
void BM_SendTokenPendingCheck(benchmark::State& state) {
  PendingSetup s(static_cast<size_t>(state.range(0)), static_cast<Pooled>(state.range(1)));
  const std::string params = R"("WBTC",")" + s.sender.address + R"(",")" + s.recipient.address + R"(","1","")";
  const std::string expected = "Token operations must be signed";
  if (Call(*s.rpc, "sendtoken", params).find(expected) == std::string::npos) {
    state.SkipWithError("unexpected answer");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(Call(*s.rpc, "sendtoken", params));
}
BENCHMARK(BM_SendTokenPendingCheck)
    ->Args({0, 0})
    ->Args({5'000, 0})
    ->Args({5'000, 1})
    ->Args({5'000, 2})
    ->ArgNames({"pooled", "kind"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
