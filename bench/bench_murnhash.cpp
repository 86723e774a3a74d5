// Proof-of-work hash rates, single-threaded unless stated: the plain reference
// as the baseline, MurnHash and the miner's batch entry on every fill variant
// the CPU offers, and the batch entry on the default variant over threads.
// Each reports "H/s".
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/murn_hash.h"

namespace {

using murn::mining::MurnDigest;
using murn::mining::MurnVariant;

constexpr size_t kBatch = 64;

std::string CpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0) return line.substr(line.find(':') + 2);
  return "unknown";
}

void SetRate(benchmark::State& state, size_t hashes_per_iteration) {
  state.counters["H/s"] = benchmark::Counter(static_cast<double>(state.iterations() * hashes_per_iteration),
                                             benchmark::Counter::kIsRate);
}

// Selects the variant in the argument for the run; false when the CPU lacks it.
bool UseVariant(benchmark::State& state) {
  const auto v = static_cast<MurnVariant>(state.range(0));
  if (!murn::mining::SetMurnVariant(v)) {
    state.SkipWithError("variant not supported by this CPU");
    return false;
  }
  state.SetLabel(std::string(murn::mining::MurnVariantName(v)));
  return true;
}

MurnVariant g_default;

void BM_MurnHashReference(benchmark::State& state) {
  uint8_t header[80] = {1};
  for (auto _ : state) {
    benchmark::DoNotOptimize(murn::mining::MurnHashReference(header, sizeof header));
    ++header[76];
  }
  SetRate(state, 1);
}
BENCHMARK(BM_MurnHashReference);

void BM_MurnHash(benchmark::State& state) {
  if (!UseVariant(state)) return;
  uint8_t header[80] = {1};
  for (auto _ : state) {
    benchmark::DoNotOptimize(murn::mining::MurnHash(header, sizeof header));
    ++header[76];
  }
  SetRate(state, 1);
  murn::mining::SetMurnVariant(g_default);
}
BENCHMARK(BM_MurnHash)->ArgName("variant")->DenseRange(0, 2);

void BM_MurnHashNonces(benchmark::State& state) {
  if (!UseVariant(state)) return;
  uint8_t header[80] = {2};
  std::vector<MurnDigest> out(kBatch);
  uint32_t nonce = 0;
  for (auto _ : state) {
    murn::mining::MurnHashNonces(header, nonce, kBatch, out.data());
    benchmark::DoNotOptimize(out.data());
    nonce += kBatch;
  }
  SetRate(state, kBatch);
  murn::mining::SetMurnVariant(g_default);
}
BENCHMARK(BM_MurnHashNonces)->ArgName("variant")->DenseRange(0, 2);

// Each thread mines its own header; H/s is the sum over threads.
void BM_MurnHashNoncesThreads(benchmark::State& state) {
  uint8_t header[80] = {3, static_cast<uint8_t>(state.thread_index())};
  std::vector<MurnDigest> out(kBatch);
  uint32_t nonce = 0;
  for (auto _ : state) {
    murn::mining::MurnHashNonces(header, nonce, kBatch, out.data());
    benchmark::DoNotOptimize(out.data());
    nonce += kBatch;
  }
  SetRate(state, kBatch);
}
BENCHMARK(BM_MurnHashNoncesThreads)->Threads(1)->Threads(2)->Threads(4)->Threads(8)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  g_default = murn::mining::ActiveMurnVariant();
  benchmark::AddCustomContext("cpu_model", CpuModel());
  benchmark::AddCustomContext("murn_variant", std::string(murn::mining::MurnVariantName(g_default)));
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
