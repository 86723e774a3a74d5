// Signing and verification cost, with the bare library calls as a baseline
// (a context made per call would show as a large gap), and the signature
// hashes of a maximal transaction, whose total cost is quadratic.
#include <benchmark/benchmark.h>
#include <secp256k1.h>

#include "core/address.h"
#include "core/hash.h"
#include "core/keys.h"
#include "core/sighash.h"

namespace {

struct Fixture {
  murn::Bytes32 key{};
  murn::Bytes33 pub{};
  murn::Bytes32 hash{};
  murn::Bytes der;
  Fixture() {
    // A fixed nonzero private key, so every run signs and verifies the same data.
    key[31] = 1;
    key[0] = 0x42;
    pub = murn::DerivePublicKey(key);
    hash = murn::Hash256d(murn::Bytes{'b', 'e', 'n', 'c', 'h'});
    der = murn::Sign(key, hash);
  }
};
const Fixture& F() {
  static const Fixture f;
  return f;
}

void BM_Verify(benchmark::State& state) {
  const Fixture& f = F();
  for (auto _ : state) benchmark::DoNotOptimize(murn::Verify(f.pub, f.hash, f.der));
}
BENCHMARK(BM_Verify);

void BM_VerifyRawLibrary(benchmark::State& state) {
  const Fixture& f = F();
  // One context for the whole loop; comparing this against BM_Verify shows any per-call setup
  // inside the wrapper.
  secp256k1_context* ctx = secp256k1_context_create(SECP256K1_CONTEXT_NONE);
  for (auto _ : state) {
    secp256k1_pubkey pub;
    secp256k1_ecdsa_signature sig;
    // Each iteration also parses the key and DER signature, as the wrapper receives them; && stops
    // at the first failed parse.
    int ok = secp256k1_ec_pubkey_parse(ctx, &pub, f.pub.data(), f.pub.size()) &&
             secp256k1_ecdsa_signature_parse_der(ctx, &sig, f.der.data(), f.der.size()) &&
             secp256k1_ecdsa_verify(ctx, &sig, f.hash.data(), &pub);
    benchmark::DoNotOptimize(ok);
  }
  secp256k1_context_destroy(ctx);
}
BENCHMARK(BM_VerifyRawLibrary);

void BM_Sign(benchmark::State& state) {
  const Fixture& f = F();
  for (auto _ : state) benchmark::DoNotOptimize(murn::Sign(f.key, f.hash));
}
BENCHMARK(BM_Sign);

void BM_DerivePublicKey(benchmark::State& state) {
  const Fixture& f = F();
  for (auto _ : state) benchmark::DoNotOptimize(murn::DerivePublicKey(f.key));
}
BENCHMARK(BM_DerivePublicKey);

// Every input's signature hash of a 255-input, 255-output transaction.
void BM_SighashAllInputs255x255(benchmark::State& state) {
  murn::Transaction tx;
  // The same script stands for the spent output of every input and for all 255 outputs.
  murn::Bytes spent = murn::P2PKHScript(murn::Hash160Compute(F().pub.data(), 33));
  for (int i = 0; i < 255; ++i) {
    murn::TxInput in;
    in.prev_txid.fill(static_cast<uint8_t>(i));
    in.prev_index = static_cast<uint32_t>(i);
    in.script_sig.assign(107, 0x30);
    tx.inputs.push_back(in);
    tx.outputs.push_back({1000u + static_cast<uint64_t>(i), spent});
  }
  for (auto _ : state) {
    // Every input's hash runs over the whole transaction, 255 hashes per iteration.
    for (uint32_t i = 0; i < 255; ++i) benchmark::DoNotOptimize(murn::ComputeSighash(tx, i, spent));
  }
  // Items count single signature hashes, so the items rate is hashes per second.
  state.SetItemsProcessed(int64_t(state.iterations()) * 255);
}
BENCHMARK(BM_SighashAllInputs255x255)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
