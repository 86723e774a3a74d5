// Key-blob cost. The key derivation should cost about two SHA-256
// compressions per iteration: compare PBKDF2 at 300,000 iterations with
// 600,000 bare compressions in the same run.
#include <benchmark/benchmark.h>

#include <string>

#include "core/sha256.h"
#include "core/wallet_crypto.h"

namespace {

using namespace murn;
using namespace murn::wallet_crypto;

// Arg 0: portable compression, 1: the CPU's SHA extensions.
bool UsePath(benchmark::State& state) {
  // Arg 0 selects the portable function. Otherwise CompressAccelerated yields a null pointer when
  // the CPU lacks the extensions, and the run is skipped.
  sha256_detail::CompressFn fn =
      state.range(0) == 0 ? &sha256_detail::CompressPortable : sha256_detail::CompressAccelerated();
  if (!fn) {
    state.SkipWithError("CPU has no SHA extensions");
    return false;
  }
  // Installed before the timed loop, so the whole loop runs on the chosen path.
  sha256_detail::SetCompress(fn);
  return true;
}

void BM_Pbkdf2_300k(benchmark::State& state) {
  if (!UsePath(state)) return;
  const std::string password = "correct horse";
  Bytes32 salt{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(PBKDF2_HMAC_SHA256(reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                                                salt.data(), salt.size(), WALLET_KDF_ITERATIONS));
  }
  // Cleared at the end so that the next benchmark does not inherit this path.
  sha256_detail::SetCompress(nullptr);
}
BENCHMARK(BM_Pbkdf2_300k)->ArgName("accel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BareCompress_600k(benchmark::State& state) {
  if (!UsePath(state)) return;
  // Read once, so the loop calls the selected function directly.
  const auto compress = sha256_detail::ActiveCompress();
  uint8_t block[64] = {1, 2, 3};
  for (auto _ : state) {
    SHA256 s;
    // Two compressions per KDF iteration: at the 300,000 iterations the benchmark names, that is
    // 600,000 calls.
    for (uint32_t i = 0; i < 2 * WALLET_KDF_ITERATIONS; ++i) {
      compress(s.h, block, 1);
      block[0] = static_cast<uint8_t>(s.h[0]);  // chain, as the derivation does
    }
    benchmark::DoNotOptimize(s.h);
  }
  sha256_detail::SetCompress(nullptr);
}
BENCHMARK(BM_BareCompress_600k)->ArgName("accel")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecryptWallet(benchmark::State& state) {
  Bytes32 salt{};
  Bytes12 nonce{};
  // The blob is made once, outside the loop, so each iteration times only DecryptWallet.
  const Bytes blob = EncryptWalletWith(std::string(64, 'k'), "correct horse", salt, nonce);
  for (auto _ : state) benchmark::DoNotOptimize(DecryptWallet(blob, "correct horse"));
}
BENCHMARK(BM_DecryptWallet)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
