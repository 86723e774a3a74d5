// Requests per second of a cheap JSON-RPC call: in process through Handle,
// and over HTTP on loopback from 1 and from 8 concurrent clients, each
// request on a new connection. getblockcount reads the tip height of a
// regression-test chain without its lock, so the figures measure the
// service rather than the chain.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/chain_harness.h"
#include "kit/loopback_client.h"
#include "rpc/rpc_http_server.h"
#include "rpc/rpc_server.h"

namespace {

const std::string kToken = "7f3a9c1e5b2d4f6a8c0e1b3d5f7a9c2e4b6d8f0a1c3e5b7d9f2a4c6e8b0d1f3a";
const std::string kCall = R"({"jsonrpc":"2.0","id":1,"method":"getblockcount","params":[]})";
const std::string kAnswer = R"({"jsonrpc":"2.0","id":1,"result":5,"error":null})";

// Genesis and a few blocks on top.
murn::kit::ChainHarness& Chain() {
  static murn::kit::ChainHarness h;
  static bool grown = [] {
    h.InsertGenesis();
    h.MineBlocks(5);
    return true;
  }();
  (void)grown;
  return h;
}

murn::RpcServer& Rpc() {
  static murn::RpcServer rpc(&Chain().chain, nullptr, nullptr);
  return rpc;
}

void BM_HandleInProcess(benchmark::State& state) {
  murn::RpcServer& rpc = Rpc();
  if (rpc.Handle(kCall) != kAnswer) {
    state.SkipWithError("unexpected answer");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(rpc.Handle(kCall));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleInProcess);

void BM_HttpClients(benchmark::State& state) {
  const int clients = static_cast<int>(state.range(0));
  murn::RpcHttpServer server(&Rpc(), 0, "", kToken);
  if (!server.Start()) {
    state.SkipWithError("cannot listen");
    return;
  }
  const uint16_t port = server.BoundPort();
  const std::string request = "POST / HTTP/1.1\r\nAuthorization: Bearer " + kToken +
                              "\r\nContent-Length: " + std::to_string(kCall.size()) + "\r\n\r\n" + kCall;
  const int per_client = 200;
  int64_t done = 0;
  std::atomic<int> failures{0};
  for (auto _ : state) {
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; ++c) {
      threads.emplace_back([&] {
        for (int i = 0; i < per_client; ++i) {
          std::string reply = murn::testkit::Exchange(port, request);
          if (reply.rfind("HTTP/1.1 200 OK", 0) != 0 || !reply.ends_with(kAnswer)) ++failures;
        }
      });
    }
    for (auto& t : threads) t.join();
    done += static_cast<int64_t>(clients) * per_client;
  }
  if (failures) state.SkipWithError("failed requests");
  state.SetItemsProcessed(done);
  state.counters["cores"] = static_cast<double>(std::thread::hardware_concurrency());
}
BENCHMARK(BM_HttpClients)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
