// One-block reorganisations at growing chain lengths: a sibling of the tip
// arrives (a tie, kept aside), then its child makes the branch heavier and
// the chain switches. BM_OneBlockReorg times the chain alone; the node rows
// time the whole commit road (chain, stored records in memory, ledgers,
// pool sweep) for a one-block and a 100-block switch, with the memory of
// the undo records and the ledger copies as counters.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <map>
#include <memory>

#include "kit/block_maker.h"
#include "kit/chain_harness.h"
#include "kit/memory_store.h"
#include "kit/node_fixture.h"
#include "kit/scratch_dir.h"
#include "node/murn_node_test_access.h"

namespace {

using namespace murn;

std::unique_ptr<kit::ChainHarness> LongChain(size_t length) {
  auto h = std::make_unique<kit::ChainHarness>();
  h->now = kit::ChainHarness::kStartClock + 60ull * length;
  h->InsertGenesis();
  for (size_t i = 0; i < length; ++i) {
    kit::BlockPlan s;
    s.skip_pow = true;  // the switch checks only the blocks it connects
    const Block b = h->Make(s);
    if (!h->Accept(b, AcceptOptions{true, false, false}).accepted) std::abort();
  }
  return h;
}

void BM_OneBlockReorg(benchmark::State& state) {
  auto h = LongChain(static_cast<size_t>(state.range(0)));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    kit::BlockPlan s;
    s.parent = h->chain.Tip().header.prev_hash;
    s.tag = "side" + std::to_string(round++);
    const Block sibling = h->Make(s);
    if (!h->Accept(sibling).accepted) std::abort();
    s.parent = sibling.header.GetHash();
    const Block child = h->Make(s);
    state.ResumeTiming();
    if (!h->Accept(child).accepted) std::abort();
  }
  h->out.Take();
  state.counters["chain_length"] = static_cast<double>(h->chain.TipHeight());
}
BENCHMARK(BM_OneBlockReorg)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

// A node on memory stores with a chain of coinbase-only blocks, built once
// per length and shared by the node rows.
struct LongNode {
  kit::ScratchDir dir{"bench-reorg-node"};
  kit::CaptureStream out;
  kit::TestNode t{dir.path()};
  MurnNode* n = nullptr;
  int round = 0;
};

LongNode& NodeOfLength(uint64_t length) {
  static std::map<uint64_t, std::unique_ptr<LongNode>> nodes;
  auto& slot = nodes[length];
  if (slot) return *slot;
  slot = std::make_unique<LongNode>();
  NodeSeams seams;
  seams.blocks = std::make_unique<kit::MemoryStore>();
  seams.utxo = std::make_unique<kit::MemoryStore>();
  seams.index = std::make_unique<kit::MemoryStore>();
  ChainRules rules = ChainRules::ForNetwork(RegtestConfig());
  rules.out = &slot->out;
  seams.chain_rules = std::move(rules);
  slot->n = &slot->t.Start(std::move(seams));
  MurnNode& n = *slot->n;
  while (n.Chain().TipHeight() < length) {
    kit::BlockPlan plan;
    plan.skip_pow = true;  // only the blocks a switch connects are checked
    const Block b = kit::MakeBlock(n.Chain(), plan);
    if (!n.Chain().AcceptBlock(b, AcceptOptions{true, false, false}).accepted) std::abort();
  }
  return *slot;
}

// Heap bytes of one set of ledger copies.
uint64_t CheckpointBytes(MurnNode& n) {
  const size_t before = mallinfo2().uordblks;
  auto tokens = n.Tokens().Snapshot();
  auto staking = n.Staking().Snapshot();
  auto validators = n.Validators().Snapshot();
  const size_t after = mallinfo2().uordblks;
  return after > before ? after - before + sizeof(LedgerCheckpoint) : sizeof(LedgerCheckpoint);
}

// Switches `depth` blocks below the tip to a branch one block longer.
void NodeSwitch(benchmark::State& state, uint64_t depth) {
  LongNode& ln = NodeOfLength(static_cast<uint64_t>(state.range(0)));
  MurnNode& n = *ln.n;
  for (auto _ : state) {
    state.PauseTiming();
    Bytes32 parent = *n.Chain().ActiveHashAt(n.Chain().TipHeight() - depth);
    const std::string tag = "side" + std::to_string(ln.round++) + ".";
    for (uint64_t i = 0; i < depth; ++i) {
      kit::BlockPlan s;
      s.parent = parent;
      s.tag = tag + std::to_string(i);
      const Block b = kit::MakeBlock(n.Chain(), s);
      if (!n.Chain().AcceptBlock(b).accepted) std::abort();
      parent = b.header.GetHash();
    }
    kit::BlockPlan s;
    s.parent = parent;
    s.tag = tag + "last";
    const Block last = kit::MakeBlock(n.Chain(), s);
    state.ResumeTiming();
    if (!n.Chain().AcceptBlock(last).accepted) std::abort();
    benchmark::DoNotOptimize(MurnNodeTestAccess(n).LedgerHeight());
  }
  if (MurnNodeTestAccess(n).LedgerHash() != n.Chain().Tip().header.GetHash()) {
    state.SkipWithError("ledgers behind the chain");
  }
  ln.out.Take();
  const auto undo = n.Chain().UndoWindow();
  state.counters["chain_length"] = static_cast<double>(n.Chain().TipHeight());
  state.counters["undo_blocks"] = static_cast<double>(undo.blocks);
  state.counters["undo_bytes"] = static_cast<double>(undo.bytes);
  state.counters["checkpoints"] = static_cast<double>(n.Committer().CheckpointCount());
  state.counters["checkpoint_bytes"] =
      static_cast<double>(CheckpointBytes(n) * n.Committer().CheckpointCount());
  state.counters["ledger_rebuilds"] = static_cast<double>(n.Committer().FullRebuilds());
}

void BM_NodeOneBlockSwitch(benchmark::State& state) { NodeSwitch(state, 1); }
void BM_NodeDepth100Switch(benchmark::State& state) { NodeSwitch(state, 100); }
BENCHMARK(BM_NodeOneBlockSwitch)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_NodeDepth100Switch)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
