// One-block reorganisations at growing chain lengths: a sibling of the tip
// arrives (a tie, kept aside), then its child makes the branch heavier and
// the chain switches. The rebuild from genesis makes the cost grow with the
// chain's length.
#include <benchmark/benchmark.h>

#include <memory>

#include "kit/chain_harness.h"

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
  state.counters["chain_length"] = static_cast<double>(h->chain.tip_height_.load());
}
BENCHMARK(BM_OneBlockReorg)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
