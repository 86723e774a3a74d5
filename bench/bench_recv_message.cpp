// RecvMessage throughput on 1,000,000-byte frames over a socketpair, beside
// Hash256d of the same bytes (the checksum RecvMessage must compute anyway).
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "core/compat_peer_socket.h"
#include "core/compat_socket.h"
#include "core/hash.h"
#include "net/connection.h"

namespace {

constexpr uint32_t MAGIC = 0x724D524E;
constexpr size_t PAYLOAD = 1'000'000;

void BM_RecvMessage(benchmark::State& state) {
  int a = -1, b = -1;
  if (!murn::compat::MakeSocketPair(a, b)) {
    state.SkipWithError("socketpair failed");
    return;
  }
  murn::P2PMessage m{MAGIC, "tx", murn::Bytes(PAYLOAD, 0x5a)};
  const murn::Bytes frame = m.Serialize();
  std::atomic<bool> stop{false};
  // The writer keeps the pipe full; it ends when the reader's side closes.
  std::thread writer([&] {
    while (!stop.load() && murn::compat::SendAll(b, frame.data(), frame.size())) {
    }
  });
  {
    murn::net::Connection conn(a, "bench", 0, true);
    for (auto _ : state) {
      auto got = conn.RecvMessage(MAGIC);
      if (!got || got->payload.size() != PAYLOAD) {
        state.SkipWithError("frame lost");
        break;
      }
      benchmark::DoNotOptimize(got->payload.data());
    }
    stop = true;
    conn.Shutdown();
  }
  writer.join();
  murn::compat::CloseSocket(b);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
}
BENCHMARK(BM_RecvMessage)->UseRealTime();

void BM_Hash256d_1MB(benchmark::State& state) {
  murn::Bytes data(PAYLOAD, 0x5a);
  for (auto _ : state) benchmark::DoNotOptimize(murn::Hash256d(data));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(PAYLOAD));
}
BENCHMARK(BM_Hash256d_1MB);

}  // namespace

BENCHMARK_MAIN();
