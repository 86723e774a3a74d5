// Relay and pool under attack, each figure beside its baseline in the same
// run: the signature checks each of eight flooding connections forces
// before it ends, a new node's sync time with and without 64 silent peers
// in the inbound slots, a miner's blocks with and without peers that stop
// reading, and admission with signatures checked outside the pool lock
// against admission done wholly under one lock, as it was.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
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

// --- Connections flooding 255-input spends whose last signature is bad. ---

void BM_SignatureFloodUntilTheConnectionsEnd(benchmark::State& state) {
  constexpr int kConnections = 8;
  constexpr int kCopiesEach = 200;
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
    net::NodeServer server(0, RegtestConfig().magic, &h.chain, &pool);
    if (!server.Start()) std::abort();
    std::vector<std::unique_ptr<net::Connection>> links;
    for (int i = 0; i < kConnections; ++i) {
      links.push_back(std::make_unique<net::Connection>(
          compat::ConnectTcpFrom("127.0.0.2", "127.0.0.1", server.ListeningPort(), 2000), "node", 0, false));
    }
    const auto start = Clock::now();
    // A new id for every copy, the connections taking turns; sends to a
    // connection the node ended fail at once.
    uint32_t k = 0;
    for (int c = 0; c < kCopiesEach; ++c) {
      for (auto& link : links) {
        if (!link->IsOpen()) continue;
        Transaction v = wide;
        ++k;
        for (int b = 0; b < 4; ++b) v.inputs.back().script_sig[11 + b] ^= static_cast<uint8_t>(k >> (8 * b));
        v.InvalidateTxID();
        link->Send(P2PMessage{RegtestConfig().magic, "tx", v.Serialize()});
        sent += 1;
      }
    }
    while (server.ConnectedPeers() > 0 && Clock::now() - start < 60s) std::this_thread::sleep_for(1ms);
    seconds += Seconds(Clock::now() - start);
    checks += static_cast<double>(pool.SignatureChecks());
    server.Stop();
  }
  const double it = static_cast<double>(state.iterations());
  state.counters["checks_per_connection"] = checks / it / kConnections;
  state.counters["checks_most_per_connection"] = MAX_TX_INPUTS;
  state.counters["copies_sent_per_connection"] = sent / it / kConnections;
  state.counters["seconds_until_all_ended"] = seconds / it;
}
BENCHMARK(BM_SignatureFloodUntilTheConnectionsEnd)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// --- A new node syncing from one whose inbound slots silent peers hold. ---

bool WaitUntil(const std::function<bool()>& pred, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Seconds from a new node's start until it holds `source`'s tip; 0 when it
// does not within the limit.
double SyncSeconds(kit::NodeProcess& source, uint64_t height, const std::string& tip) {
  kit::NodeProcess joiner("joiner");
  kit::NodeOptions o;
  o.connect = {source.p2p_address()};
  const auto start = Clock::now();
  joiner.Start(o);
  if (!joiner.WaitReady() || !joiner.WaitForHeight(height, 300s)) return 0;
  if (!WaitUntil([&] { return joiner.BestBlockHash() == tip; }, 10s)) return 0;
  const double took = Seconds(Clock::now() - start);
  joiner.Stop();
  return took;
}

void BM_SyncBesideSilentPeers(benchmark::State& state) {
  const auto blocks = static_cast<uint64_t>(state.range(0));
  kit::PeerProbe source;
  source.ExtendBy(blocks);
  const std::string tip = source.TipHashHex();
  double alone = 0, beside = 0;
  for (auto _ : state) {
    kit::NodeProcess a("A");
    a.Start({});
    if (!a.WaitReady()) std::abort();
    auto link = source.Connect(a.p2p_port());
    if (!link || !source.Handshake(*link) || !a.WaitForHeight(blocks, 300s)) std::abort();
    source.Close(*link);
    if (!a.WaitForLine("[IBD complete]") || !WaitUntil([&] { return a.InboundPeerCount() == 0; }, 30s)) std::abort();
    alone += SyncSeconds(a, blocks, tip);

    // Eight addresses, eight connections each, that shake hands and then
    // only answer pings.
    kit::PeerProbe silent;
    silent.SetServeBlocks(false);
    for (int addr = 2; addr <= 9; ++addr) {
      for (int i = 0; i < 8; ++i) {
        auto l = silent.Connect(a.p2p_port(), "127.0.0." + std::to_string(addr));
        if (!l || !silent.Handshake(*l, 10s)) std::abort();
      }
    }
    if (!WaitUntil([&] { return a.InboundPeerCount() == 64; }, 30s)) std::abort();
    beside += SyncSeconds(a, blocks, tip);
    a.Stop();
  }
  const double it = static_cast<double>(state.iterations());
  state.counters["blocks"] = static_cast<double>(blocks);
  state.counters["sync_s_alone"] = alone / it;
  state.counters["sync_s_beside_64_silent"] = beside / it;
  // 0 when the joiner never synced beside them.
  state.counters["ratio"] = alone > 0 ? beside / alone : 0;
}
BENCHMARK(BM_SyncBesideSilentPeers)->Arg(6'000)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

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
