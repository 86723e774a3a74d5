// Costs of the look-up and template methods, each against its own baseline
// in the same run: gettransaction (the oldest id and an unknown id) and
// getutxosum on a long chain against a 1,000-block chain, getblocktemplate
// with 999 pooled payments against an empty pool, and getrawmempool at
// 5,000 entries against an empty pool, and the request reader on hostile
// 2 MB bodies against a flat one. The long chain is made without
// proof of work (main-like rules); its transaction index's entry count and
// byte estimate are reported as counters.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "chain/mempool.h"
#include "core/hex.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "rpc/rpc_request.h"
#include "rpc/rpc_server.h"

namespace {

using murn::kit::ChainHarness;
using murn::kit::KitNet;

// MURN_BENCH_LONG_CHAIN overrides the long chain's length.
uint64_t LongChain() {
  const char* v = std::getenv("MURN_BENCH_LONG_CHAIN");
  return v ? std::strtoull(v, nullptr, 10) : 100'000;
}

ChainHarness& ChainOf(uint64_t blocks) {
  static std::map<uint64_t, std::unique_ptr<ChainHarness>> chains;
  auto& h = chains[blocks];
  if (!h) {
    h = std::make_unique<ChainHarness>(KitNet::MainLike);
    // Kit blocks are 60 s apart; the clock keeps them out of the future.
    h->now.store(ChainHarness::kStartClock + blocks * 60);
    h->InsertGenesis();
    h->MineBlocks(blocks);
  }
  return *h;
}

std::string Call(const murn::RpcServer& rpc, const std::string& method, const std::string& params) {
  return rpc.Handle(R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":[)" + params + "]}");
}

void Lookup(benchmark::State& state, const std::string& method, bool oldest) {
  ChainHarness& h = ChainOf(static_cast<uint64_t>(state.range(0)));
  murn::RpcServer rpc(&h.chain, nullptr, nullptr);
  const std::string id = oldest ? murn::HashToHex(h.chain.GetBlock(1).transactions[0].GetTxID()) : std::string(64, 'e');
  const std::string params = method == "getutxosum" ? "" : "\"" + id + "\"";
  for (auto _ : state) benchmark::DoNotOptimize(Call(rpc, method, params));
  const auto use = h.chain.TxIndexSize();
  state.counters["index_entries"] = static_cast<double>(use.entries);
  state.counters["index_bytes"] = static_cast<double>(use.bytes);
}

void BM_GetTransactionOldest(benchmark::State& state) { Lookup(state, "gettransaction", true); }
void BM_GetTransactionUnknown(benchmark::State& state) { Lookup(state, "gettransaction", false); }
void BM_GetUtxoSum(benchmark::State& state) { Lookup(state, "getutxosum", true); }
BENCHMARK(BM_GetTransactionOldest)->Arg(1000)->Arg(static_cast<int64_t>(LongChain()));
BENCHMARK(BM_GetTransactionUnknown)->Arg(1000)->Arg(static_cast<int64_t>(LongChain()));
BENCHMARK(BM_GetUtxoSum)->Arg(1000)->Arg(static_cast<int64_t>(LongChain()));

// A regression-test chain whose pool holds `pooled` signed payments.
struct PooledChain {
  ChainHarness h;
  murn::Mempool pool;
  explicit PooledChain(size_t pooled) {
    h.InsertGenesis();
    h.MineBlocks(4);
    std::vector<murn::Transaction> fans;
    for (uint64_t height = 1; height <= 4; ++height) {
      const murn::UTXO coin = h.MinerCoin(height);
      std::vector<murn::TxOutput> outs(250, murn::kit::PayTo(murn::kit::TestKey(2), (coin.value - 10'000) / 250));
      fans.push_back(murn::kit::SignedSpend({murn::kit::SpendInput{coin, h.miner}}, outs));
    }
    h.Mine(fans);
    for (const auto& fan : fans) {
      for (uint32_t i = 0; i < fan.outputs.size() && pool.GetSummary().count < pooled; ++i) {
        const murn::Transaction tx = murn::kit::SignedSpend(
            {murn::kit::SpendInput{murn::kit::CoinOf(fan, i, 5), murn::kit::TestKey(2)}},
            {murn::kit::PayTo(murn::kit::TestKey(3), fan.outputs[i].value - 1000)});
        pool.Add(tx, 0, 5, h.chain);
      }
    }
  }
};

void BM_GetBlockTemplate(benchmark::State& state) {
  PooledChain c(static_cast<size_t>(state.range(0)));
  murn::RpcServer rpc(&c.h.chain, &c.pool, nullptr);
  const std::string address = "\"" + murn::kit::TestKey(5).address + "\"";
  for (auto _ : state) benchmark::DoNotOptimize(Call(rpc, "getblocktemplate", address));
  state.counters["pooled"] = static_cast<double>(c.pool.GetSummary().count);
}
BENCHMARK(BM_GetBlockTemplate)->Arg(0)->Arg(999)->Unit(benchmark::kMicrosecond);

void BM_GetRawMempool(benchmark::State& state) {
  murn::Mempool pool;
  {
    std::lock_guard lock(pool.mutex_);
    for (int64_t i = 0; i < state.range(0); ++i) {
      murn::MempoolEntry e;
      e.tx = murn::kit::TokenCarrier("entry " + std::to_string(i));
      pool.entries_.emplace(murn::HashToHex(e.tx.GetTxID()), std::move(e));
    }
  }
  murn::RpcServer rpc(nullptr, &pool, nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(Call(rpc, "getrawmempool", ""));
}
BENCHMARK(BM_GetRawMempool)->Arg(0)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Reading a 2 MB body: a flat string parameter (the baseline), the same
// size of "[" (refused at the depth limit) and of two-character escapes.
void BM_ParseBody(benchmark::State& state) {
  constexpr size_t kSize = 2 * 1024 * 1024;
  std::string body;
  switch (state.range(0)) {
    case 0: body = "{\"method\":\"m\",\"params\":[\"" + std::string(kSize, 'a') + "\"]}"; break;
    case 1: body = std::string(kSize, '['); break;
    default: {
      body = "{\"method\":\"m\",\"params\":[\"";
      while (body.size() < kSize) body += "\\n";
      body += "\"]}";
    }
  }
  for (auto _ : state) benchmark::DoNotOptimize(murn::RpcRequest::Parse(body));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseBody)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
