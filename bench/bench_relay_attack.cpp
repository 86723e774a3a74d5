// Relay and pool under attack, each figure beside its baseline in the same
// run: the signature checks a flooding peer forces before its ban, a
// miner's blocks with and without peers that stop reading, and admission
// with signatures checked outside the pool lock against admission done
// wholly under one lock, as it was.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "chain/mempool.h"
#include "core/compat_peer_socket.h"
#include "core/hex.h"
#include "core/network_config.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "kit/node_process.h"
#include "kit/peer_probe.h"
#include "kit/spends.h"
#include "net/connection.h"
#include "net/node_server.h"
#include "net/peer_manager.h"

namespace {

using namespace murn;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// --- Admission: two-input spends, one pool, k admitting threads. ---

struct SpendSet {
  std::unique_ptr<kit::ChainHarness> h;
  std::vector<Transaction> txs;
};

SpendSet& Spends() {
  static SpendSet s = [] {
    constexpr size_t kTxs = 2'000;
    SpendSet set;
    set.h = std::make_unique<kit::ChainHarness>();
    set.h->InsertGenesis();
    const size_t fanouts = (2 * kTxs + 249) / 250;
    set.h->MineBlocks(fanouts);
    const RealKeyPair k = kit::TestKey(1);
    std::vector<Transaction> fans;
    for (size_t f = 0; f < fanouts; ++f) {
      const UTXO coin = set.h->MinerCoin(f + 1);
      fans.push_back(kit::SignedSpend({{coin, set.h->miner}}, std::vector<TxOutput>(250, kit::PayTo(k, coin.value / 250))));
    }
    const Block b = set.h->Mine(fans);
    std::vector<kit::SpendInput> coins;
    for (size_t t = 1; t < b.transactions.size(); ++t) {
      for (uint32_t i = 0; i < 250; ++i) coins.push_back({kit::CoinOf(b.transactions[t], i, b.height), k});
    }
    for (size_t i = 0; i < kTxs; ++i) {
      const auto& a = coins[2 * i];
      const auto& c = coins[2 * i + 1];
      set.txs.push_back(kit::SignedSpend({a, c}, {kit::PayTo(kit::TestKey(2), a.coin.value + c.coin.value - 1'000)}));
    }
    return set;
  }();
  return s;
}

enum class Road { OneLock, OutsideTheLock, OwnPools };

// Wall time of admitting every spend from `threads` threads. OneLock runs
// each admission wholly under one mutex, as admission was; OwnPools gives
// each thread a pool of its own, so nothing but the chain is shared: the
// most that two threads get on this machine at this moment.
double AdmitAll(int threads, Road road) {
  SpendSet& s = Spends();
  std::vector<Mempool> pools(road == Road::OwnPools ? static_cast<size_t>(threads) : 1);
  std::mutex whole;
  std::vector<std::thread> workers;
  const auto start = Clock::now();
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      Mempool& pool = pools[road == Road::OwnPools ? static_cast<size_t>(t) : 0];
      for (size_t i = static_cast<size_t>(t); i < s.txs.size(); i += static_cast<size_t>(threads)) {
        Mempool::AddResult r;
        if (road == Road::OneLock) {
          std::lock_guard lock(whole);
          r = pool.Add(s.txs[i], 0, 1, s.h->chain);
        } else {
          r = pool.Add(s.txs[i], 0, 1, s.h->chain);
        }
        if (r != Mempool::Accepted) std::abort();
      }
    });
  }
  for (auto& w : workers) w.join();
  return Seconds(Clock::now() - start);
}

// Each road's fastest of the iterations, the roads taking turns in a
// rotating order: other work on the machine only ever slows a run.
void BM_AdmissionOutsideThePoolLock(benchmark::State& state) {
  const int threads = static_cast<int>(state.range(0));
  const double n = static_cast<double>(Spends().txs.size());
  const Road roads[] = {Road::OneLock, Road::OutsideTheLock, Road::OwnPools};
  double best[3] = {1e9, 1e9, 1e9};
  size_t turn = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < 3; ++k) {
      const size_t r = (turn + k) % 3;
      best[r] = std::min(best[r], AdmitAll(threads, roads[r]));
    }
    ++turn;
  }
  state.counters["one_lock_tx_per_s"] = n / best[0];
  state.counters["outside_tx_per_s"] = n / best[1];
  state.counters["own_pools_tx_per_s"] = n / best[2];
  state.counters["ratio"] = best[0] / best[1];
  // Of what independent pools reach, the share the shared pool keeps.
  state.counters["of_own_pools"] = best[2] / best[1];
}
BENCHMARK(BM_AdmissionOutsideThePoolLock)->Arg(1)->Arg(2)->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- A peer flooding 255-input spends whose last signature is bad. ---

void BM_SignatureFloodUntilBanned(benchmark::State& state) {
  // The ban threshold is lowered so one run ends in seconds; the rate is
  // what counts, and the count scales with the threshold.
  constexpr uint32_t kBanAt = 100;
  kit::ChainHarness h;
  h.InsertGenesis();
  h.MineBlocks(2);
  const RealKeyPair key = kit::TestKey(7);
  const UTXO seed = h.MinerCoin(1);
  const Transaction fan = kit::SignedSpend(
      {{seed, h.miner}}, std::vector<TxOutput>(MAX_TX_INPUTS, kit::PayTo(key, seed.value / 300)));
  h.Mine({fan});
  std::vector<kit::SpendInput> coins;
  for (uint32_t i = 0; i < MAX_TX_INPUTS; ++i) coins.push_back({kit::CoinOf(fan, i), key});
  Transaction wide = kit::SignedSpend(coins, {kit::PayTo(kit::TestKey(8), seed.value / 300 * 200)});
  wide.inputs.back().script_sig[10] ^= 0x01;

  double checks = 0, seconds = 0, sent = 0;
  for (auto _ : state) {
    Mempool pool;
    net::NodeServer::Settings settings;
    settings.violations_before_ban = kBanAt;
    net::NodeServer server(0, RegtestConfig().magic, &h.chain, &pool, std::move(settings));
    if (!server.Start()) std::abort();
    net::Connection c(compat::ConnectTcpFrom("127.0.0.2", "127.0.0.1", server.ListeningPort(), 2000), "node", 0,
                      false);
    const auto start = Clock::now();
    // Each bad copy goes twice; the repeat must cost nothing. The checks
    // keep the node's peer thread below the per-second message budget, so
    // only the bad transactions count towards the ban.
    for (uint32_t k = 1; c.IsOpen() && !server.IsBanned("127.0.0.2") && k < 100'000; ++k) {
      Transaction v = wide;
      v.inputs.back().script_sig[11] = static_cast<uint8_t>(k);
      v.inputs.back().script_sig[12] = static_cast<uint8_t>(k >> 8);
      v.InvalidateTxID();
      const P2PMessage m{RegtestConfig().magic, "tx", v.Serialize()};
      c.Send(m);
      c.Send(m);
      sent += 2;
    }
    while (!server.IsBanned("127.0.0.2") && Clock::now() - start < 60s) std::this_thread::sleep_for(1ms);
    seconds += Seconds(Clock::now() - start);
    checks += static_cast<double>(pool.SignatureChecks());
    server.Stop();
  }
  state.counters["checks_per_s"] = checks / seconds;
  state.counters["checks_before_ban"] = checks / static_cast<double>(state.iterations());
  state.counters["checks_per_copy_sent"] = checks / sent;
  state.counters["ban_threshold"] = kBanAt;
}
BENCHMARK(BM_SignatureFloodUntilBanned)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// --- A miner while peers that stop reading arrive every second. ---

uint64_t BlocksIn(kit::NodeProcess& node, std::chrono::seconds span, const std::function<void(int)>& each_second) {
  const uint64_t from = node.BlockCount().value_or(0);
  const auto start = Clock::now();
  for (int s = 0; Clock::now() - start < span; ++s) {
    each_second(s);
    std::this_thread::sleep_until(start + std::chrono::seconds(s + 1));
  }
  return node.BlockCount().value_or(0) - from;
}

void BM_MinerBlocksPer30sWithStalledPeers(benchmark::State& state) {
  double calm = 0, stalled = 0;
  for (auto _ : state) {
    kit::NodeProcess a("A");
    kit::NodeOptions o;
    o.mine = true;
    o.extra_args = {"--miner", kit::TestKey(3, false).address};
    a.Start(o);
    if (!a.WaitReady() || !a.WaitForHeight(5)) std::abort();
    calm += static_cast<double>(BlocksIn(a, 30s, [](int) {}));
    kit::PeerProbe stallers;
    stallers.SetServeBlocks(false);
    stalled += static_cast<double>(BlocksIn(a, 30s, [&](int second) {
      auto link = stallers.Connect(a.p2p_port(), "127.0.0." + std::to_string(10 + second % 200));
      if (!link || !stallers.Handshake(*link, 5s)) return;
      stallers.StopReading(*link);
      const Bytes32 tip = HexToHash(a.BestBlockHash());
      const Bytes ask = kit::InvPayload(std::vector<InvItem>(500, InvItem{InvType::BLOCK, tip}));
      for (int i = 0; i < 30; ++i) stallers.Send(*link, "getdata", ask);
    }));
  }
  const double it = static_cast<double>(state.iterations());
  state.counters["blocks_calm"] = calm / it;
  state.counters["blocks_stalled"] = stalled / it;
  state.counters["ratio"] = stalled / std::max(calm, 1.0);
}
BENCHMARK(BM_MinerBlocksPer30sWithStalledPeers)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
