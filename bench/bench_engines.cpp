// Mining tiers and governance eligibility over large chain statistics:
// GetTier of a tier-0 script with 1,000,000 mined heights (so all five
// window tests run) against one 14-window count, and CheckEligibility over
// 1,000,000 unspent outputs against the balance query it makes, with and
// without the address decode.
#include <benchmark/benchmark.h>

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "chain/chain_test_access.h"
#include "chain/blockchain.h"
#include "core/address.h"
#include "core/hex.h"
#include "ledgers/governance_engine.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/tier_engine.h"
#include "ledgers/validator_registry.h"

namespace {

using namespace murn;

constexpr uint64_t kHeights = 1'000'000;
// Every height lies more than 1,095 windows below the tip, so no window is
// active and every tier test runs to its end.
constexpr uint64_t kTip = 3'000'000;

Bytes20 HashOf(uint32_t i) {
  Bytes20 h{};
  h[0] = 0x5a;
  h[16] = static_cast<uint8_t>(i >> 24);
  h[17] = static_cast<uint8_t>(i >> 16);
  h[18] = static_cast<uint8_t>(i >> 8);
  h[19] = static_cast<uint8_t>(i);
  return h;
}

struct TierSetup {
  Blockchain chain;
  StakingLedger staking;
  std::string script_hex;
  TierSetup() {
    const Bytes script = P2PKHScript(HashOf(1));
    script_hex = BytesToHex(script.data(), script.size());
    std::vector<uint64_t> heights(kHeights);
    for (uint64_t i = 0; i < kHeights; ++i) heights[i] = i;
    ChainTestAccess(chain).SetMinerHeights(script_hex, std::move(heights));
    ChainTestAccess(chain).SetMinerBlocks(script_hex, kHeights);
    ChainTestAccess(chain).SetTipHeight(kTip);
  }
};

TierSetup& Tiers() {
  static auto* s = new TierSetup();
  return *s;
}

void BM_GetTier(benchmark::State& state) {
  auto& s = Tiers();
  TierEngine engine(&s.chain, &s.staking);
  if (engine.GetTier(s.script_hex).tier != 0) state.SkipWithError("expected tier 0");
  for (auto _ : state) benchmark::DoNotOptimize(engine.GetTier(s.script_hex));
}
BENCHMARK(BM_GetTier);

void BM_ActiveWindowCount14(benchmark::State& state) {
  auto& s = Tiers();
  for (auto _ : state) benchmark::DoNotOptimize(s.chain.GetActiveWindowCount(s.script_hex, 14, kTip));
}
BENCHMARK(BM_ActiveWindowCount14);

constexpr uint32_t kOutputs = 1'000'000;
constexpr uint32_t kScripts = 10'000;  // outputs spread over this many payees

struct EligibilitySetup {
  Blockchain chain;
  StakingLedger staking;
  ValidatorRegistry registry;
  std::unique_ptr<GovernanceEngine> gov;
  std::string address;
  std::string script_hex;
  Bytes script;
  EligibilitySetup() {
    {
      ChainTestAccess access(chain);
      for (uint32_t i = 0; i < kOutputs; ++i) {
        UTXO u;
        u.txid[0] = static_cast<uint8_t>(i);
        u.txid[1] = static_cast<uint8_t>(i >> 8);
        u.txid[2] = static_cast<uint8_t>(i >> 16);
        u.txid[3] = static_cast<uint8_t>(i >> 24);
        u.vout = i % 7;
        u.value = 1'000 + i;
        u.script_pubkey = P2PKHScript(HashOf(i % kScripts));
        access.AddUtxo(u);
      }
    }
    script = P2PKHScript(HashOf(42));
    script_hex = BytesToHex(script.data(), script.size());
    address = ScriptToAddress(script, false);
    ChainTestAccess(chain).SetMinerBlocks(script_hex, 7);
    {
      std::lock_guard lock(registry.mutex_);
      for (uint32_t i = 0; i < 50; ++i) {
        ValidatorRecord v;
        v.pubkey_hex = "02" + std::to_string(100000 + i);
        v.address = ScriptToAddress(P2PKHScript(HashOf(i)), false);
        v.active = true;
        registry.validators_[v.pubkey_hex] = v;
      }
    }
    gov = std::make_unique<GovernanceEngine>(&chain, &staking);
    gov->validators_ = &registry;
  }
};

EligibilitySetup& Eligibility() {
  static auto* s = new EligibilitySetup();
  return *s;
}

void BM_CheckEligibility(benchmark::State& state) {
  auto& s = Eligibility();
  if (!s.gov->CheckEligibility(s.address, s.script_hex).can_vote) state.SkipWithError("expected a validator");
  for (auto _ : state) benchmark::DoNotOptimize(s.gov->CheckEligibility(s.address, s.script_hex));
}
BENCHMARK(BM_CheckEligibility);

void BM_GetBalance(benchmark::State& state) {
  auto& s = Eligibility();
  for (auto _ : state) benchmark::DoNotOptimize(s.chain.GetBalance(s.script));
}
BENCHMARK(BM_GetBalance);

// The balance query with the address decode CheckEligibility makes first.
void BM_GetBalanceOfAddress(benchmark::State& state) {
  auto& s = Eligibility();
  for (auto _ : state) benchmark::DoNotOptimize(s.chain.GetBalance(AddressToScript(s.address)));
}
BENCHMARK(BM_GetBalanceOfAddress);

// For scale: the balance as a walk over every unspent output, which the
// script index spares both queries above.
void BM_BalanceByFullWalk(benchmark::State& state) {
  auto& s = Eligibility();
  for (auto _ : state) {
    uint64_t total = 0;
    s.chain.VisitUtxos([&](const UTXO& u) {
      if (u.script_pubkey == s.script) total += u.value;
    });
    benchmark::DoNotOptimize(total);
  }
}
BENCHMARK(BM_BalanceByFullWalk)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
