// The explorer's pages in process (Route), on chains of 1,000 and 100,000
// blocks, each paying a fresh miner (the vault holds one output per block):
// the tip's block page (a full fee window and 50 spends of outputs inside
// it), /tx/ found 400 blocks deep and not found, the address pages of the
// vault and of a 51-output address, and /rich cold and warm. /rules, a
// fixed page wrapped in the layout, is the baseline of the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "chain/mempool.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "explorer/block_explorer.h"
#include "explorer_bench_kit.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "kit/spends.h"

namespace {

using namespace murn;

constexpr uint64_t kSpends = 50;

struct World {
  kit::ChainHarness h;
  Mempool mempool;
  explorer::BlockExplorer explorer{&h.chain, &mempool};
  RealKeyPair payer = kit::TestKey(75, false);
  RealKeyPair many = kit::TestKey(76, false);
  std::string deep_txid;
};

World& WorldOf(uint64_t blocks) {
  static std::map<uint64_t, std::unique_ptr<World>> worlds;
  auto& w = worlds[blocks];
  if (w) return *w;
  w = std::make_unique<World>();
  kit::ChainHarness& h = w->h;
  h.now = kit::ChainHarness::kStartClock + 60ull * (blocks + 10);
  h.InsertGenesis();
  auto mine = [&](const Bytes& miner, std::vector<Transaction> txs) { benchkit::MineFast(h, miner, std::move(txs)); };
  // The payer mines block 1 (spread to 51 outputs in block 2), the block
  // 401 below the tip (the deep payment) and the 60 blocks from 120 below
  // the tip that the tip's 50 spends use.
  std::vector<uint64_t> payer_blocks;
  for (uint64_t i = blocks - 120; payer_blocks.size() < kSpends; ++i)
    if (i % 100 != 0) payer_blocks.push_back(i);
  const uint64_t deep_coin = blocks - 401 - (((blocks - 401) % 100 == 0) ? 1 : 0);
  auto is_payer = [&](uint64_t i) {
    return i == 1 || i == deep_coin || (i >= payer_blocks.front() && i <= payer_blocks.back());
  };
  for (uint64_t i = 1; i < blocks; ++i) {
    std::vector<Transaction> txs;
    if (i == 2) {
      const UTXO coin = h.MinerCoin(1);
      std::vector<TxOutput> outs;
      uint64_t spread = 0;
      for (uint64_t k = 0; k < 51; ++k) {
        outs.push_back(kit::PayTo(w->many, 1000 + k));
        spread += 1000 + k;
      }
      outs.push_back(kit::PayTo(w->payer, coin.value - spread - 500));
      txs.push_back(kit::SignedSpend({{coin, w->payer}}, outs));
    }
    if (i == blocks - 400) {
      const UTXO coin = h.MinerCoin(deep_coin);
      txs.push_back(kit::SignedSpend({{coin, w->payer}}, {kit::PayTo(w->payer, 777), kit::PayTo(w->payer, coin.value - 1777)}));
      w->deep_txid = HashToHex(txs.back().GetTxID());
    }
    mine(is_payer(i) ? w->payer.GetP2PKHScript() : benchkit::FreshMiner(i, 0x6b), std::move(txs));
  }
  std::vector<Transaction> spends;
  for (uint64_t b : payer_blocks) {
    const UTXO coin = h.MinerCoin(b);
    spends.push_back(kit::SignedSpend({{coin, w->payer}}, {kit::PayTo(w->payer, coin.value - 1000)}));
  }
  mine(benchkit::FreshMiner(blocks, 0x6b), std::move(spends));
  return *w;
}

void Serve(benchmark::State& state, const std::string& path, bool cold = false, int status = 200) {
  World& w = WorldOf(static_cast<uint64_t>(state.range(0)));
  benchkit::ServeLoop(state, w.explorer, path, status, cold ? std::function<void()>([&w] { w.explorer.rich_cache_.Clear(); })
                                                            : std::function<void()>());
}

World& Of(benchmark::State& s) { return WorldOf(static_cast<uint64_t>(s.range(0))); }

void BM_Rules(benchmark::State& s) { Serve(s, "/rules"); }
void BM_TipBlockPage(benchmark::State& s) { Serve(s, "/block/height/" + std::to_string(s.range(0))); }
void BM_TxFoundDepth400(benchmark::State& s) { Serve(s, "/tx/" + Of(s).deep_txid, false, 302); }
void BM_TxNotFound(benchmark::State& s) { Serve(s, "/tx/" + std::string(64, 'e')); }
void BM_VaultAddressPage(benchmark::State& s) { Serve(s, std::string("/address/") + VAULT_ADDRESS); }
void BM_ManyOutputsAddressPage(benchmark::State& s) { Serve(s, "/address/" + Of(s).many.address); }
void BM_RichPageCold(benchmark::State& s) { Serve(s, "/rich", true); }
void BM_RichPageWarm(benchmark::State& s) { Serve(s, "/rich"); }

#define PAGES_BENCH(fn) BENCHMARK(fn)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond)
PAGES_BENCH(BM_Rules);
PAGES_BENCH(BM_TipBlockPage);
PAGES_BENCH(BM_TxFoundDepth400);
PAGES_BENCH(BM_TxNotFound);
PAGES_BENCH(BM_VaultAddressPage);
PAGES_BENCH(BM_ManyOutputsAddressPage);
PAGES_BENCH(BM_RichPageCold);
PAGES_BENCH(BM_RichPageWarm);

}  // namespace

BENCHMARK_MAIN();
