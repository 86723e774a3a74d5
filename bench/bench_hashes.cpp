// SHA-256 throughput on both compression paths, with OpenSSL's as a baseline.
#include <benchmark/benchmark.h>
#include <openssl/sha.h>

#include "core/hash.h"

namespace {

using murn::sha256_detail::CompressFn;

// Argument 0 selects the portable path. Any other value selects the accelerated path, which is
// null when the CPU cannot provide it; callers skip the run in that case.
CompressFn PathFor(int64_t which) {
  return which == 0 ? &murn::sha256_detail::CompressPortable : murn::sha256_detail::CompressAccelerated();
}

void BM_SHA256(benchmark::State& state) {
  CompressFn path = PathFor(state.range(1));
  if (!path) {
    state.SkipWithError("CPU has no SHA extensions");
    return;
  }
  // The compression function is set for the whole process. It is reset to nullptr after the loop
  // so that the next run does not inherit it.
  murn::sha256_detail::SetCompress(path);
  murn::Bytes data(static_cast<size_t>(state.range(0)), 0x5a);
  for (auto _ : state) {
    murn::SHA256 s;
    s.update(data.data(), data.size());
    benchmark::DoNotOptimize(s.digest());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
  murn::sha256_detail::SetCompress(nullptr);
}
// Four runs: 64 and 16,384 bytes, each on both paths.
BENCHMARK(BM_SHA256)->ArgNames({"bytes", "accel"})->ArgsProduct({{64, 16384}, {0, 1}});

void BM_Hash256d_Header(benchmark::State& state) {
  CompressFn path = PathFor(state.range(0));
  if (!path) {
    state.SkipWithError("CPU has no SHA extensions");
    return;
  }
  murn::sha256_detail::SetCompress(path);
  // An 80-byte header whose first byte is 1 and whose other bytes are 0.
  uint8_t header[80] = {1};
  for (auto _ : state) {
    benchmark::DoNotOptimize(murn::Hash256d(header, sizeof header));
    // Changing byte 76 on each iteration gives each hash a different input. The byte wraps after
    // 256 steps.
    header[76]++;
  }
  state.SetItemsProcessed(state.iterations());
  murn::sha256_detail::SetCompress(nullptr);
}
BENCHMARK(BM_Hash256d_Header)->ArgName("accel")->Arg(0)->Arg(1);

void BM_OpenSSL_SHA256(benchmark::State& state) {
  murn::Bytes data(static_cast<size_t>(state.range(0)), 0x5a);
  unsigned char out[32];
  for (auto _ : state) {
    SHA256(data.data(), data.size(), out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OpenSSL_SHA256)->Arg(64)->Arg(16384);

}  // namespace

BENCHMARK_MAIN();
