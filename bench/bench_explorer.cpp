// The explorer's JSON endpoints in process (Route), on chains of 1,000 and
// 100,000 blocks, each block paying a fresh miner (so the vault holds one
// output per block and the rich list ranks one script per block) and each
// of the last 201 carrying a payment to one tracked address. /api/mempool,
// which reads two counters, is the baseline of the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "chain/mempool.h"
#include "core/address.h"
#include "core/constants.h"
#include "explorer/block_explorer.h"
#include "explorer_bench_kit.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/tier_engine.h"

namespace {

using namespace murn;

constexpr uint64_t kTracked = 201;

struct World {
  kit::ChainHarness h;
  Mempool mempool;
  StakingLedger staking;
  TierEngine tiers{&h.chain, &staking};
  explorer::BlockExplorer explorer{&h.chain, &mempool};
  RealKeyPair payer = kit::TestKey(70, false);
  RealKeyPair tracked = kit::TestKey(71, false);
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
  // The payer mines the first blocks; their coins (not those of hundredth
  // blocks, which go to the vault whole) pay the tracked address in the last
  // 201 blocks.
  std::vector<uint64_t> payer_blocks;
  for (uint64_t i = 1; payer_blocks.size() < kTracked; ++i) {
    if (i % 100 != 0) payer_blocks.push_back(i);
  }
  for (uint64_t i = 1; i <= blocks; ++i) {
    std::vector<Transaction> txs;
    if (i + kTracked > blocks) {
      const UTXO coin = h.MinerCoin(payer_blocks[i + kTracked - blocks - 1]);
      txs.push_back(kit::SignedSpend({{coin, w->payer}}, {kit::PayTo(w->tracked, 1000),
                                                          kit::PayTo(w->payer, coin.value - 1000 - 500)}));
    }
    mine(i <= payer_blocks.back() ? w->payer.GetP2PKHScript() : benchkit::FreshMiner(i, 0x5a), std::move(txs));
  }
  w->explorer.tiers_ = &w->tiers;
  return *w;
}

void Serve(benchmark::State& state, const std::string& path, bool cold = false) {
  World& w = WorldOf(static_cast<uint64_t>(state.range(0)));
  benchkit::ServeLoop(state, w.explorer, path, 200, cold ? std::function<void()>([&w] { w.explorer.rich_cache_.Clear(); })
                                                         : std::function<void()>());
}

const std::string kVault = VAULT_ADDRESS;

void BM_Mempool(benchmark::State& s) { Serve(s, "/api/mempool"); }
void BM_Stats(benchmark::State& s) { Serve(s, "/api/stats"); }
void BM_VaultBalance(benchmark::State& s) { Serve(s, "/api/balance?address=" + kVault); }
void BM_VaultUtxos(benchmark::State& s) { Serve(s, "/api/utxos?address=" + kVault); }
void BM_VaultAddress(benchmark::State& s) { Serve(s, "/api/v1/address/" + kVault); }
void BM_TxHistory(benchmark::State& s) {
  Serve(s, "/api/txhistory?address=" + WorldOf(static_cast<uint64_t>(s.range(0))).tracked.address);
}
void BM_TierStatus(benchmark::State& s) {
  Serve(s, "/api/tierstatus?address=" + WorldOf(static_cast<uint64_t>(s.range(0))).payer.address);
}
void BM_Block(benchmark::State& s) { Serve(s, "/api/v1/block/" + std::to_string(s.range(0) / 2)); }
void BM_RichListCold(benchmark::State& s) { Serve(s, "/api/v1/richlist", true); }
void BM_RichListWarm(benchmark::State& s) { Serve(s, "/api/v1/richlist"); }

#define EXPLORER_BENCH(fn) BENCHMARK(fn)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond)
EXPLORER_BENCH(BM_Mempool);
EXPLORER_BENCH(BM_Stats);
EXPLORER_BENCH(BM_VaultBalance);
EXPLORER_BENCH(BM_VaultUtxos);
EXPLORER_BENCH(BM_VaultAddress);
EXPLORER_BENCH(BM_TxHistory);
EXPLORER_BENCH(BM_TierStatus);
EXPLORER_BENCH(BM_Block);
EXPLORER_BENCH(BM_RichListCold);
EXPLORER_BENCH(BM_RichListWarm);

}  // namespace

BENCHMARK_MAIN();
