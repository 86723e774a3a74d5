// The exchange's order book beside a 100,000-block chain: postings into
// books of growing size, buys sweeping 1,000 and 10,000 sells, the two book
// views at 10,000 orders, the token transfer list at 2,000 records, and the
// in-process getblockcount as the baseline of the same run. A posting holds
// the book's mutex for the whole call, so the sweep counter
// "longest_hold_us" (the slowest sweeping post) is the longest hold.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/base58.h"
#include "explorer/block_explorer.h"
#include "kit/chain_harness.h"
#include "ledgers/token_ledger.h"
#include "rpc/rpc_server.h"

namespace {

using namespace murn;

constexpr size_t kChainLength = 100'000;

kit::ChainHarness& Chain() {
  static std::unique_ptr<kit::ChainHarness> h = [] {
    auto c = std::make_unique<kit::ChainHarness>();
    c->now = kit::ChainHarness::kStartClock + 60ull * kChainLength;
    c->InsertGenesis();
    for (size_t i = 0; i < kChainLength; ++i) {
      kit::BlockPlan s;
      s.skip_pow = true;
      if (!c->Accept(c->Make(s), AcceptOptions{true, false, false}).accepted) std::abort();
    }
    c->out.Take();
    return c;
  }();
  return *h;
}

std::string Addr(size_t n) {
  Bytes payload(20, 0);
  payload[0] = static_cast<uint8_t>(n);
  payload[1] = static_cast<uint8_t>(n >> 8);
  return Base58CheckEncode(0x32, payload);
}

std::string Call(const std::string& method, const std::string& params) {
  return "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"" + method + "\",\"params\":[" + params + "]}";
}

// `orders` buys at prices 1..2 that no sell at 10 or above crosses, 100 per
// address.
void FillNonCrossing(RpcServer& rpc, size_t orders) {
  for (size_t i = 0; i < orders; ++i)
    rpc.Handle(Call("postorder", "\"buy\",\"" + std::to_string(1 + (i % 1000) / 1000.0) + "\",\"1\",\"" +
                                     Addr(i / 100) + "\""));
}

void BM_GetBlockCount(benchmark::State& state) {
  RpcServer rpc(&Chain().chain, nullptr, nullptr);
  const std::string call = Call("getblockcount", "");
  for (auto _ : state) benchmark::DoNotOptimize(rpc.Handle(call));
}
BENCHMARK(BM_GetBlockCount);

// One postorder and the cancelorder of the same order, so the book keeps its
// size (a full book refuses postings, hence 9,999 for the largest).
void BM_PostOrder(benchmark::State& state) {
  RpcServer rpc(&Chain().chain, nullptr, nullptr);
  FillNonCrossing(rpc, static_cast<size_t>(state.range(0)));
  const std::string post = Call("postorder", "\"sell\",\"10\",\"1\",\"" + Addr(9000) + "\"");
  for (auto _ : state) {
    std::string reply = rpc.Handle(post);
    size_t id_at = reply.find("\"order_id\":") + 11;
    size_t secret_at = reply.find("\"cancel_secret\":\"") + 17;
    rpc.Handle(Call("cancelorder", "\"" + reply.substr(id_at, reply.find(',', id_at) - id_at) + "\",\"" +
                                       reply.substr(secret_at, 32) + "\""));
  }
  state.counters["book"] = static_cast<double>(rpc.book_.Orders().size());
}
BENCHMARK(BM_PostOrder)->Arg(0)->Arg(1000)->Arg(9999);

// A buy filling `n` resting sells, one trade each (the buy itself takes the
// 10,000th place, hence 9,999 for the largest).
void BM_Sweep(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  const auto read = [](const std::string& t) { return std::stod(t); };
  int64_t longest = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto book = std::make_unique<OrderBook>();
    for (size_t i = 0; i < n; ++i)
      book->Post("sell", std::to_string(1 + (i % 1000) / 1000.0), "1", Addr(i / 100), read, "refused");
    state.ResumeTiming();
    auto start = std::chrono::steady_clock::now();
    book->Post("buy", "5", std::to_string(n), Addr(9000), read, "refused");
    auto held = std::chrono::steady_clock::now() - start;
    state.PauseTiming();
    if (!book->Orders().empty()) state.SkipWithError("sweep left orders");
    longest = std::max<int64_t>(longest, std::chrono::duration_cast<std::chrono::microseconds>(held).count());
    book.reset();
    state.ResumeTiming();
  }
  state.counters["longest_hold_us"] = static_cast<double>(longest);
}
BENCHMARK(BM_Sweep)->Arg(1000)->Arg(9999)->Unit(benchmark::kMillisecond);

void BM_GetOrderBook10k(benchmark::State& state) {
  RpcServer rpc(&Chain().chain, nullptr, nullptr);
  FillNonCrossing(rpc, 10'000);
  const std::string call = Call("getorderbook", "");
  size_t bytes = 0;
  for (auto _ : state) bytes = rpc.Handle(call).size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_GetOrderBook10k)->Unit(benchmark::kMillisecond);

void BM_ApiOrderBook10k(benchmark::State& state) {
  RpcServer rpc(&Chain().chain, nullptr, nullptr);
  FillNonCrossing(rpc, 10'000);
  explorer::BlockExplorer explorer(&Chain().chain, nullptr);
  explorer.rpc_ = &rpc;
  explorer::HttpRequest req = explorer::HttpRequest::Parse("GET /api/orderbook HTTP/1.1\r\n\r\n");
  size_t bytes = 0;
  for (auto _ : state) bytes = explorer.ServeAPIOrderBook(req).body.size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ApiOrderBook10k)->Unit(benchmark::kMillisecond);

// Arg 0: every token's newest 50; arg 1: one address's newest 20, which
// every tenth record names.
void BM_ApiTokenHistory2000(benchmark::State& state) {
  OnChainTokenLedger tokens;
  for (size_t i = 0; i < 2000; ++i) {
    TokenTransferRecord r;
    r.txid = std::string(64, 'a');
    r.token = "WBTC";
    r.from = Addr(i % 10);
    r.to = Addr(100 + i);
    r.amount = i;
    r.memo = "bench";
    tokens.history_.push_back(r);
  }
  explorer::BlockExplorer explorer(&Chain().chain, nullptr);
  explorer.tokens_ = &tokens;
  explorer::HttpRequest req = explorer::HttpRequest::Parse(
      state.range(0) ? "GET /api/tokenhistory?address=" + Addr(3) + " HTTP/1.1\r\n\r\n"
                     : std::string("GET /api/tokenhistory HTTP/1.1\r\n\r\n"));
  size_t bytes = 0;
  for (auto _ : state) bytes = explorer.ServeAPITokenHistory(req).body.size();
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ApiTokenHistory2000)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
