// Shared by the explorer's benchmarks: kit chains grown without proof of
// work, a fresh miner script per block, and one request served in a loop.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/address.h"
#include "explorer/block_explorer.h"
#include "kit/chain_harness.h"

namespace murn::benchkit {

// A P2PKH script of its own for block i; `tag` keeps benchmarks apart.
inline Bytes FreshMiner(uint64_t i, uint8_t tag) {
  Bytes20 hash{};
  for (size_t b = 0; b < 8; ++b) hash[b] = static_cast<uint8_t>(i >> (8 * b));
  hash[19] = tag;
  return P2PKHScript(hash);
}

// Mines the next block without proof of work; aborts when it is refused.
inline void MineFast(kit::ChainHarness& h, const Bytes& miner, std::vector<Transaction> txs) {
  kit::BlockPlan plan;
  plan.skip_pow = true;
  plan.miner_script = miner;
  plan.txs = std::move(txs);
  const Block b = h.Make(plan);
  if (!h.Accept(b, AcceptOptions{true, false, false}).accepted) {
    std::fprintf(stderr, "%s", h.err.Take().c_str());
    std::abort();
  }
}

// GET `path` through Route in the loop, after one call that must answer
// `status`; `before_each` runs inside the timed loop (a cache clear).
inline void ServeLoop(benchmark::State& state, explorer::BlockExplorer& explorer, const std::string& path, int status,
                      const std::function<void()>& before_each = {}) {
  const explorer::HttpRequest req = explorer::HttpRequest::Parse("GET " + path + " HTTP/1.1\r\n\r\n");
  const explorer::HttpResponse first = explorer.Route(req);
  if (first.status != status) {
    state.SkipWithError(("unexpected answer for " + path).c_str());
    return;
  }
  state.counters["body_bytes"] = static_cast<double>(first.body.size());
  for (auto _ : state) {
    if (before_each) before_each();
    benchmark::DoNotOptimize(explorer.Route(req));
  }
}

}  // namespace murn::benchkit
