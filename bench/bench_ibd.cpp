// Initial download between real node processes: node B joins node A, which
// holds 2,000 probe-built blocks, and the blocks per second B takes them in
// are set against the same blocks accepted in this process through
// AddBlockDirect and the node's commit path, on the same filesystem.
// Two chain shapes: coinbase-only blocks, and blocks of 50 signed spends.
// A third run downloads the coinbase-only chain from A into a node in this
// process whose stores add 5 ms to every synced write, as a slow disk
// does, and counts the syncs per downloaded block (the in-process commit,
// which stores every block on its own, counts its syncs too). A fourth has
// B join a source in this process that serves without the pause after
// every 50 blocks of an answer, which otherwise bounds a join from one
// peer near 550 blocks/s.
// Run: bench_ibd [--benchmark_repetitions=N]; TMPDIR chooses the filesystem.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/statfs.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "kit/node_fixture.h"
#include "kit/node_process.h"
#include "kit/peer_probe.h"
#include "kit/scratch_dir.h"
#include "kit/spends.h"
#include "kit/sync_counting_store.h"
#include "net/node_server_test_access.h"

namespace murn::kit {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kBlocks = 2'000;
constexpr size_t kSpendsPerBlock = 50;

std::string FilesystemOf(const std::string& path) {
  struct statfs s {};
  if (::statfs(path.c_str(), &s) != 0) return "unknown";
  switch (static_cast<unsigned long>(s.f_type)) {
    case 0xEF53: return "ext4";
    case 0x01021994: return "tmpfs";
    case 0x58465342: return "xfs";
    case 0x9123683E: return "btrfs";
    case 0x794C7630: return "overlayfs";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "0x%lx", static_cast<unsigned long>(s.f_type));
      return text;
    }
  }
}

// A probe holding the chain, and node A synced to it.
struct Source {
  std::unique_ptr<PeerProbe> probe;
  std::vector<Block> blocks;
  std::unique_ptr<NodeProcess> a;
  std::optional<PeerProbe::LinkId> link;
};

void BuildChain(PeerProbe& probe, size_t spends, std::vector<Block>& blocks) {
  if (spends == 0) {
    blocks = probe.ExtendBy(kBlocks);
    return;
  }
  // Height 1 pays the miner; height 2 splits that coin into `spends`
  // outputs; from height 3 on every block moves each of them once more.
  blocks.push_back(probe.Extend());
  const UTXO coin = probe.harness().MinerCoin(1);
  std::vector<TxOutput> outs;
  for (size_t i = 0; i < spends; ++i) outs.push_back(PayTo(probe.miner(), coin.value / spends));
  Transaction fan = SignedSpend({SpendInput{coin, probe.miner()}}, outs);
  BlockPlan plan;
  plan.txs = {fan};
  blocks.push_back(probe.Extend(plan));
  std::vector<UTXO> live;
  for (uint32_t i = 0; i < spends; ++i) live.push_back(CoinOf(fan, i, 2));
  for (uint64_t h = 3; h <= kBlocks; ++h) {
    BlockPlan p;
    for (auto& c : live) {
      Transaction tx = SignedSpend({SpendInput{c, probe.miner()}}, {PayTo(probe.miner(), c.value)});
      c = CoinOf(tx, 0, h);
      p.txs.push_back(std::move(tx));
    }
    blocks.push_back(probe.Extend(p));
  }
}

Source& SourceFor(size_t spends) {
  static std::map<size_t, std::unique_ptr<Source>> sources;
  auto& s = sources[spends];
  if (s) return *s;
  s = std::make_unique<Source>();
  s->probe = std::make_unique<PeerProbe>();
  BuildChain(*s->probe, spends, s->blocks);
  s->a = std::make_unique<NodeProcess>("A");
  NodeOptions none;
  s->a->Start(none);
  if (!s->a->WaitReady()) throw std::runtime_error("node A did not start");
  s->link = s->probe->Connect(s->a->p2p_port());
  if (!s->link || !s->probe->Handshake(*s->link)) throw std::runtime_error("probe cannot reach A");
  if (!s->a->WaitForHeight(kBlocks, std::chrono::minutes(10))) throw std::runtime_error("A did not sync");
  if (!s->a->WaitForLine("[IBD complete]", std::chrono::minutes(1))) throw std::runtime_error("A never synced");
  return *s;
}

// Rates of every run, for the closing summary (medians), and syncs per
// block.
std::map<std::string, std::vector<double>> g_rates;
std::map<std::string, std::vector<double>> g_syncs;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// A node process B started against `source`; its blocks per second from
// the first block it reports to the last.
double JoinRate(const std::string& source, benchmark::State& state) {
  NodeProcess b("B");
  NodeOptions o;
  o.connect = {source};
  b.Start(o);
  uint64_t h0 = 0;
  Clock::time_point t0;
  for (;;) {
    auto h = b.BlockCount();
    if (h && *h > 0) {
      h0 = *h;
      t0 = Clock::now();
      break;
    }
    if (!b.Running()) throw std::runtime_error("B ended");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  for (;;) {
    auto h = b.BlockCount();
    if (h && *h >= kBlocks) break;
    if (!b.Running()) throw std::runtime_error("B ended");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  state.SetIterationTime(secs);
  state.counters["from_height"] = static_cast<double>(h0);
  b.Signal(SIGTERM);
  b.WaitExit(std::chrono::seconds(30));
  return static_cast<double>(kBlocks - h0) / secs;
}

void BM_NodeJoin(benchmark::State& state) {
  const size_t spends = static_cast<size_t>(state.range(0));
  Source& src = SourceFor(spends);
  double rate = 0;
  for (auto _ : state) rate = JoinRate(src.a->p2p_address(), state);
  state.counters["blocks_per_s"] = rate;
  g_rates["join/" + std::to_string(spends)].push_back(rate);
}

void BM_InProcessCommit(benchmark::State& state) {
  const size_t spends = static_cast<size_t>(state.range(0));
  const std::vector<Block>& blocks = SourceFor(spends).blocks;
  double rate = 0, syncs = 0;
  for (auto _ : state) {
    ScratchDir dir("murn-bench-ibd");
    TestNode node(dir / "data");
    CountedStores stores;
    node.Start(stores.Seams(dir / "data"));
    MurnNode& n = node.node();
    const uint64_t syncs0 = stores.Syncs();
    const auto t0 = Clock::now();
    for (const Block& b : blocks) {
      if (!n.Chain().AddBlockDirect(b, false, false)) throw std::runtime_error("in-process block refused");
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(secs);
    rate = static_cast<double>(blocks.size()) / secs;
    syncs = static_cast<double>(stores.Syncs() - syncs0) / static_cast<double>(blocks.size());
    node.Destroy();
  }
  state.counters["blocks_per_s"] = rate;
  state.counters["syncs_per_block"] = syncs;
  g_rates["inproc/" + std::to_string(spends)].push_back(rate);
  g_syncs["inproc/" + std::to_string(spends)].push_back(syncs);
}

// B joins a source in this process that holds A's coinbase-only blocks and
// serves "getblocks" without the 100 ms pause after every 50 blocks: what B
// takes in when the source's pacing does not bound it.
void BM_NodeJoinUnpaced(benchmark::State& state) {
  const std::vector<Block>& blocks = SourceFor(0).blocks;
  ScratchDir dir("murn-bench-ibd-src");
  TestNode source(dir / "data");
  source.Start();
  MurnNode& s = source.node();
  for (const Block& b : blocks) {
    if (!s.Chain().AddBlockDirect(b, false, false)) throw std::runtime_error("source refused a block");
  }
  net::NodeServerTestAccess(*s.PeerServer()).Tune().peer_timing.answer_pause = std::chrono::milliseconds(0);
  s.PeerServer()->SetSynced(true);
  double rate = 0;
  for (auto _ : state) {
    rate = JoinRate("127.0.0.1:" + std::to_string(s.PeerServer()->ListeningPort()), state);
  }
  state.counters["blocks_per_s"] = rate;
  g_rates["unpaced/0"].push_back(rate);
}

// A node in this process joins A over the loopback; every synced write of
// its stores takes 5 ms longer.
void BM_SlowSyncJoin(benchmark::State& state) {
  Source& src = SourceFor(0);
  net::g_suppress_sync = true;
  double rate = 0, syncs = 0;
  for (auto _ : state) {
    ScratchDir dir("murn-bench-ibd-slow");
    TestNode node(dir / "data");
    CountedStores stores;
    node.Start(stores.Seams(dir / "data", std::chrono::milliseconds(5)));
    MurnNode& n = node.node();
    const uint64_t syncs0 = stores.Syncs();
    if (!n.PeerServer()->ConnectTo("127.0.0.1", src.a->p2p_port())) throw std::runtime_error("cannot reach A");
    // The clock runs from the first downloaded block to the last.
    while (n.Chain().TipHeight() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint64_t h0 = n.Chain().TipHeight();
    const auto t0 = Clock::now();
    while (n.Chain().TipHeight() < kBlocks) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The last block, at A's height, is stored on its own.
    while (n.Stores().ReadChainTip()->height < kBlocks) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    state.SetIterationTime(secs);
    rate = static_cast<double>(kBlocks - h0) / secs;
    syncs = static_cast<double>(stores.Syncs() - syncs0) / static_cast<double>(kBlocks);
    node.Destroy();
  }
  state.counters["blocks_per_s"] = rate;
  state.counters["syncs_per_block"] = syncs;
  g_rates["slowjoin/0"].push_back(rate);
  g_syncs["slowjoin/0"].push_back(syncs);
}

// Each shape's two runs back to back, so that both see the same machine.
BENCHMARK(BM_NodeJoin)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InProcessCommit)->Arg(0)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodeJoin)->Arg(kSpendsPerBlock)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InProcessCommit)->Arg(kSpendsPerBlock)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlowSyncJoin)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NodeJoinUnpaced)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace murn::kit

int main(int argc, char** argv) {
  const std::string tmp = std::filesystem::temp_directory_path().string();
  const std::string fs = murn::kit::FilesystemOf(tmp);
  benchmark::AddCustomContext("data_dirs", tmp + " (" + fs + ")");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto& r = murn::kit::g_rates;
  for (const char* shape : {"0", "50"}) {
    const std::string join = std::string("join/") + shape, inproc = std::string("inproc/") + shape;
    if (!r.count(join) || !r.count(inproc)) continue;
    const double j = murn::kit::Median(r[join]), i = murn::kit::Median(r[inproc]);
    std::printf("%s spends per block: join %.1f blocks/s, in-process %.1f blocks/s, ratio %.2f (medians of %zu; %s on %s)\n",
                shape, j, i, j / i, r[join].size(), tmp.c_str(), fs.c_str());
  }
  if (r.count("unpaced/0") && r.count("inproc/0")) {
    const double u = murn::kit::Median(r["unpaced/0"]), i = murn::kit::Median(r["inproc/0"]);
    std::printf("0 spends per block, source without the answer pause: join %.1f blocks/s, ratio %.2f to in-process\n",
                u, u / i);
  }
  auto& s = murn::kit::g_syncs;
  if (s.count("slowjoin/0") && s.count("inproc/0")) {
    std::printf("5 ms per sync: join %.1f blocks/s at %.3f syncs per downloaded block; in-process commit %.2f syncs per block\n",
                murn::kit::Median(r["slowjoin/0"]), murn::kit::Median(s["slowjoin/0"]),
                murn::kit::Median(s["inproc/0"]));
  }
  return 0;
}
