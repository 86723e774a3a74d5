// Requests per second of a cheap JSON-RPC call: in process through Handle,
// and over HTTP on loopback from 1 and from 8 concurrent clients, each
// request on a new connection. getblockcount reads the tip height of a
// regression-test chain without its lock, so the figures measure the
// service rather than the chain. The cores counter is the number of cores
// the run had.
//
// Then the vault, tier and governance methods in process over kit chains
// of 1,000 and 100,000 blocks (coinbases paying the vault and one of 20
// miners, 10 validators endorsing each of the last 10,080 heights), with
// getblockcount over the same chain as the baseline: each call should cost
// about the same on both chains.
//
// Then the balance and payment methods over kit chains of 1,000 and
// 100,000 blocks, all paying one miner: getbalance, listunspent and
// preparerawtransaction for an address of 10 outputs (each should cost
// about the same on both chains) and for the miner's address (one output
// per block), and createtransaction with 5,000 pooled payments against an
// empty pool.
//
// Then the staking and validator calls against their baselines:
// getvalidatorhistory at 100,000 blocks against 10,000, getstakinginfo with
// 10,000 stakers against 10, getstakehistory with 100,000 unlocks of other
// addresses against none, endorseblock with 5,000 pooled transactions
// against an empty pool.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "chain/mempool.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hash.h"
#include "core/hex.h"
#include "core/keys.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "kit/loopback_client.h"
#include "kit/spends.h"
#include "ledgers/governance_engine.h"
#include "ledgers/promo_engine.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/tier_engine.h"
#include "ledgers/validator_registry.h"
#include "ledgers/vault_ledger.h"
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

// The cores this process may run on (taskset narrows them), not the machine's.
int CoresAvailable() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return static_cast<int>(std::thread::hardware_concurrency());
  return CPU_COUNT(&set);
}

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
  state.counters["cores"] = static_cast<double>(CoresAvailable());
}
BENCHMARK(BM_HttpClients)->Arg(1)->Arg(8)->UseRealTime()->Unit(benchmark::kMillisecond);

// A wired service over a main-like kit chain of `blocks` blocks, made
// without proof of work.
struct LedgerWorld {
  murn::kit::ChainHarness h{murn::kit::KitNet::MainLike};
  murn::StakingLedger staking;
  murn::ValidatorRegistry registry;
  murn::TierEngine tiers{&h.chain, &staking};
  murn::VaultLedger vault;
  murn::GovernanceEngine gov{&h.chain, &staking};
  murn::PromoEngine promos;
  murn::RpcServer rpc{&h.chain, nullptr, nullptr};
  std::vector<murn::RealKeyPair> miners;
  murn::RealKeyPair validator = murn::kit::TestKey(100, false);

  explicit LedgerWorld(uint64_t blocks) {
    for (uint32_t i = 0; i < 20; ++i) miners.push_back(murn::kit::TestKey(i + 1, false));
    h.InsertGenesis();
    for (uint64_t n = 1; n <= blocks; ++n) {
      h.now = murn::kit::ChainHarness::kStartClock + n * 60;
      murn::kit::BlockPlan plan;
      plan.miner_script = miners[n % miners.size()].GetP2PKHScript();
      plan.time = static_cast<uint32_t>(1751328000 + n * 60);
      h.Mine(std::move(plan));
    }
    gov.validators_ = &registry;
    std::vector<murn::RealKeyPair> keys{validator};
    for (uint32_t i = 1; i < 10; ++i) keys.push_back(murn::kit::TestKey(100 + i, false));
    {
      std::lock_guard lock(registry.mutex_);
      for (const auto& k : keys) {
        const std::string hex = murn::BytesToHex(k.pubkey.data(), k.pubkey.size());
        registry.validators_[hex] = murn::ValidatorRecord{hex, k.address, 0, true};
      }
    }
    const uint64_t tip = h.chain.TipHeight();
    for (uint64_t height = tip > 10'080 ? tip - 10'079 : 0; height <= tip; ++height)
      for (const auto& k : keys)
        registry.AddEndorsement(
            murn::EndorsementRecord{murn::BytesToHex(k.pubkey.data(), k.pubkey.size()), k.address, "", height});
    rpc.staking_ = &staking;
    rpc.validators_ = &registry;
    rpc.tiers_ = &tiers;
    rpc.vault_ = &vault;
    rpc.promos_ = &promos;
    rpc.governance_ = &gov;
    rpc.WireGovernancePromo();
  }

  std::string Call(const std::string& method, const std::vector<std::string>& params) const {
    std::string list;
    for (const auto& p : params) list += (list.empty() ? "\"" : ",\"") + p + "\"";
    return rpc.Handle(R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":[)" + list + "]}");
  }
};

LedgerWorld& World(int64_t blocks) {
  static std::map<int64_t, std::unique_ptr<LedgerWorld>> worlds;
  auto& w = worlds[blocks];
  if (!w) w = std::make_unique<LedgerWorld>(static_cast<uint64_t>(blocks));
  return *w;
}

std::vector<std::string> CallFor(const LedgerWorld& w, const std::string& method) {
  const std::string miner = w.miners[3].address;
  const std::string script_hex = murn::BytesToHex(w.miners[3].GetP2PKHScript());
  if (method == "gettierstatus") return {miner};
  if (method == "checkeligibility") return {w.validator.address, script_hex};
  if (method == "submitpromo") {
    // The most the method allows: refused by the vault's chain balance.
    const std::string text = "GOV_PROMO:bench:20160:5.0";
    const murn::Bytes32 digest = murn::Hash256d(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return {w.validator.address, "bench", "20160", "5.0",
            murn::BytesToHex(w.validator.pubkey.data(), w.validator.pubkey.size()),
            murn::BytesToHex(murn::Sign(w.validator.privkey, digest))};
  }
  return {};
}

void LedgerCall(benchmark::State& state, const std::string& method, const std::string& expect) {
  LedgerWorld& w = World(state.range(0));
  const std::vector<std::string> params = CallFor(w, method);
  const std::string first = w.Call(method, params);
  if (first.find(expect) == std::string::npos) {
    state.SkipWithError(("unexpected answer: " + first.substr(0, 200)).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(w.Call(method, params));
}

void BM_LedgerBaseline(benchmark::State& state) { LedgerCall(state, "getblockcount", "\"result\":"); }
void BM_GetVaultInfo(benchmark::State& state) { LedgerCall(state, "getvaultinfo", "\"balance_units\":"); }
void BM_GetTierStatus(benchmark::State& state) { LedgerCall(state, "gettierstatus", "\"blocks_mined\":"); }
void BM_GetGovernanceInfo(benchmark::State& state) {
  LedgerCall(state, "getgovernanceinfo", "\"active_validators\":10,");
}
void BM_CheckEligibility(benchmark::State& state) { LedgerCall(state, "checkeligibility", "\"can_vote\":true"); }
void BM_SubmitPromoRefused(benchmark::State& state) { LedgerCall(state, "submitpromo", "Insufficient vault balance"); }
BENCHMARK(BM_LedgerBaseline)->Arg(1'000)->Arg(100'000);
BENCHMARK(BM_GetVaultInfo)->Arg(1'000)->Arg(100'000);
BENCHMARK(BM_GetTierStatus)->Arg(1'000)->Arg(100'000);
BENCHMARK(BM_GetGovernanceInfo)->Arg(1'000)->Arg(100'000);
BENCHMARK(BM_CheckEligibility)->Arg(1'000)->Arg(100'000);
BENCHMARK(BM_SubmitPromoRefused)->Arg(1'000)->Arg(100'000);

// getvalidatorhistory walks at most 10,001 heights below the tip: a chain
// ten times longer should cost about the same.
void BM_GetValidatorHistory(benchmark::State& state) {
  LedgerWorld& w = World(state.range(0));
  const std::vector<std::string> params = {w.validator.address};
  if (w.Call("getvalidatorhistory", params).find("\"total\":10001,") == std::string::npos) {
    state.SkipWithError("unexpected history");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(w.Call("getvalidatorhistory", params));
}
BENCHMARK(BM_GetValidatorHistory)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Stakers, or unstake records of other addresses, made from counted key
// hashes: no key derivation.
std::string CountedAddress(uint32_t n) {
  murn::Bytes20 hash{};
  for (int i = 0; i < 4; ++i) hash[i] = static_cast<uint8_t>(n >> (8 * i));
  hash[19] = 0x5a;
  return murn::ScriptToAddress(murn::P2PKHScript(hash), false);
}

struct StakingWorld {
  murn::kit::ChainHarness h;
  murn::StakingLedger staking;
  murn::RpcServer rpc{&h.chain, nullptr, nullptr};

  StakingWorld(uint32_t stakers, uint32_t unstakes) {
    h.InsertGenesis();
    h.MineBlocks(3);
    staking.activation_supply_ = 1;
    rpc.staking_ = &staking;
    std::lock_guard lock(staking.mutex_);
    for (uint32_t i = 0; i < stakers; ++i) {
      const std::string a = CountedAddress(i);
      staking.stakes_[a] = {murn::StakeRecord{a, 20 * murn::MURN_UNITS, 1, 10'081, true, static_cast<uint8_t>(1 + i % 4)}};
      staking.total_staked_ += 20 * murn::MURN_UNITS;
    }
    // Each other address locks and then releases its stake in one step.
    staking.current_supply_ = UINT64_MAX;
    for (uint32_t i = 0; i < unstakes; ++i) {
      const std::string a = CountedAddress(1'000'000 + i);
      const auto script = murn::AddressToScript(a);
      const std::vector<murn::Bytes20> proven{[&] {
        murn::Bytes20 hash{};
        std::copy(script.begin() + 3, script.begin() + 23, hash.begin());
        return hash;
      }()};
      staking.ProcessStakeOp(murn::StakingLedger::BuildLockOp(a, 10 * murn::MURN_UNITS, 1, 1), 1, proven);
      staking.ProcessStakeOp(murn::StakingLedger::BuildUnlockOp(a, 10 * murn::MURN_UNITS), 20'000, proven);
    }
  }
  std::string Call(const std::string& method, const std::string& params) const {
    return rpc.Handle(R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":[)" + params + "]}");
  }
};

StakingWorld& Stakers(uint32_t stakers, uint32_t unstakes) {
  static std::map<std::pair<uint32_t, uint32_t>, std::unique_ptr<StakingWorld>> worlds;
  auto& w = worlds[{stakers, unstakes}];
  if (!w) w = std::make_unique<StakingWorld>(stakers, unstakes);
  return *w;
}

// One tier computation and one row per staker.
void BM_GetStakingInfo(benchmark::State& state) {
  StakingWorld& w = Stakers(static_cast<uint32_t>(state.range(0)), 0);
  if (w.Call("getstakinginfo", "").find("\"share_pct\":") == std::string::npos) {
    state.SkipWithError("no stakers");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(w.Call("getstakinginfo", ""));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GetStakingInfo)->Arg(10)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// One address's history does not read the other addresses' unlocks.
void BM_GetStakeHistory(benchmark::State& state) {
  StakingWorld& w = Stakers(1, static_cast<uint32_t>(state.range(0)));
  const std::string params = "\"" + CountedAddress(0) + "\"";
  if (w.Call("getstakehistory", params).find("\"type\":\"stake\"") == std::string::npos) {
    state.SkipWithError("no history");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(w.Call("getstakehistory", params));
}
BENCHMARK(BM_GetStakeHistory)->Arg(0)->Arg(100'000)->Unit(benchmark::kMicrosecond);

// endorseblock with a full pool of other addresses' transactions: its look
// for the caller's pooled endorsements reads at most 999 of them.
struct EndorseWorld {
  murn::kit::ChainHarness h;
  murn::Mempool pool;
  murn::RpcServer rpc{&h.chain, &pool, nullptr};
  murn::RealKeyPair v = murn::kit::TestKey(120, false);
  std::string call;

  explicit EndorseWorld(uint32_t pooled) {
    h.InsertGenesis();
    murn::kit::BlockPlan plan;
    plan.miner_script = v.GetP2PKHScript();
    h.Mine(plan);
    h.MineBlocks(3);
    for (uint32_t i = 0; i < pooled; ++i) {
      murn::Transaction tx;
      tx.version = 1;
      murn::TxInput in;
      in.prev_txid[0] = static_cast<uint8_t>(i);
      in.prev_txid[1] = static_cast<uint8_t>(i >> 8);
      in.prev_txid[31] = 0x77;
      tx.inputs.push_back(in);
      tx.outputs.push_back(murn::TxOutput{1'000, v.GetP2PKHScript()});
      pool.InsertUnchecked(tx, 10'000, 1);
    }
    call = R"({"jsonrpc":"2.0","id":1,"method":"endorseblock","params":[")" + v.address + R"(",")" +
           murn::BytesToHex(v.privkey.data(), v.privkey.size()) + R"(","2"]})";
  }
};

void BM_EndorseBlock(benchmark::State& state) {
  static std::map<int64_t, std::unique_ptr<EndorseWorld>> worlds;
  auto& w = worlds[state.range(0)];
  if (!w) w = std::make_unique<EndorseWorld>(static_cast<uint32_t>(state.range(0)));
  if (w->rpc.Handle(w->call).find("\"status\":\"endorsed\"") == std::string::npos) {
    state.SkipWithError(w->rpc.Handle(w->call).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(w->rpc.Handle(w->call));
}
BENCHMARK(BM_EndorseBlock)->Arg(0)->Arg(5'000)->Unit(benchmark::kMicrosecond);

// A main-like kit chain of `blocks` blocks paying the kit miner; in block
// 22 a payment of 10 outputs to `payer` and 20 fans of 250 outputs to
// `spender`, whose 5,000 spends fill `full_pool`.
struct PaymentWorld {
  murn::kit::ChainHarness h{murn::kit::KitNet::MainLike};
  murn::RealKeyPair payer = murn::kit::TestKey(200, false);
  murn::RealKeyPair spender = murn::kit::TestKey(201, false);
  murn::RealKeyPair payee = murn::kit::TestKey(202, false);
  murn::Mempool empty_pool;
  murn::Mempool full_pool;
  murn::RpcServer rpc{&h.chain, &empty_pool, nullptr};
  murn::RpcServer rpc_full{&h.chain, &full_pool, nullptr};

  explicit PaymentWorld(uint64_t blocks) {
    h.now = murn::kit::ChainHarness::kStartClock + (blocks + 1) * 60;
    h.InsertGenesis();
    h.MineBlocks(21);
    std::vector<murn::Transaction> txs;
    for (uint64_t height = 1; height <= 20; ++height) {
      const murn::UTXO coin = h.MinerCoin(height);
      std::vector<murn::TxOutput> outs(250, murn::kit::PayTo(spender, (coin.value - 10'000) / 250));
      txs.push_back(murn::kit::SignedSpend({murn::kit::SpendInput{coin, h.miner}}, outs));
    }
    const murn::UTXO coin = h.MinerCoin(21);
    std::vector<murn::TxOutput> outs(10, murn::kit::PayTo(payer, coin.value / 20));
    outs.push_back(murn::kit::PayTo(h.miner, coin.value - 10 * (coin.value / 20) - 10'000));
    txs.push_back(murn::kit::SignedSpend({murn::kit::SpendInput{coin, h.miner}}, outs));
    h.Mine(txs);
    h.MineBlocks(blocks - 22);
    const auto tip = static_cast<uint32_t>(h.chain.TipHeight());
    for (size_t f = 0; f < 20; ++f)
      for (uint32_t i = 0; i < 250; ++i)
        full_pool.Add(murn::kit::SignedSpend({murn::kit::SpendInput{murn::kit::CoinOf(txs[f], i, 22), spender}},
                                             {murn::kit::PayTo(payee, txs[f].outputs[i].value - 1'000)}),
                      0, tip, h.chain);
  }
};

PaymentWorld& Payments(int64_t blocks) {
  static std::map<int64_t, std::unique_ptr<PaymentWorld>> worlds;
  auto& w = worlds[blocks];
  if (!w) w = std::make_unique<PaymentWorld>(static_cast<uint64_t>(blocks));
  return *w;
}

std::string Request(const std::string& method, const std::vector<std::string>& params) {
  std::string list;
  for (const auto& p : params) list += (list.empty() ? "\"" : ",\"") + p + "\"";
  return R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":[)" + list + "]}";
}

// range(0): blocks; range(1): 0 for the 10-output address, 1 for the miner.
void PaymentRead(benchmark::State& state, const std::string& method) {
  PaymentWorld& w = Payments(state.range(0));
  const std::string& address = state.range(1) ? w.h.miner.address : w.payer.address;
  std::vector<std::string> params{address};
  if (method == "preparerawtransaction") params = {address, w.payee.address, "0.01"};
  const std::string request = Request(method, params);
  const std::string first = w.rpc.Handle(request);
  if (first.find("\"error\":null") == std::string::npos) {
    state.SkipWithError(("unexpected answer: " + first.substr(0, 200)).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(w.rpc.Handle(request));
  state.counters["outputs"] = static_cast<double>(w.h.chain.GetUTXOsForScript(w.h.miner.GetP2PKHScript()).size() *
                                                  state.range(1) + 10 * (1 - state.range(1)));
}

void BM_GetBalance(benchmark::State& state) { PaymentRead(state, "getbalance"); }
void BM_ListUnspent(benchmark::State& state) { PaymentRead(state, "listunspent"); }
void BM_PrepareRawTransaction(benchmark::State& state) { PaymentRead(state, "preparerawtransaction"); }
BENCHMARK(BM_GetBalance)->ArgsProduct({{1'000, 100'000}, {0, 1}});
BENCHMARK(BM_ListUnspent)->ArgsProduct({{1'000, 100'000}, {0, 1}})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrepareRawTransaction)->ArgsProduct({{1'000, 100'000}, {0, 1}})->Unit(benchmark::kMicrosecond);

// range(0): 0 for the empty pool, 1 for 5,000 pooled payments. Each
// iteration's payment is taken out of the pool again, untimed.
void BM_CreateTransaction(benchmark::State& state) {
  PaymentWorld& w = Payments(1'000);
  const murn::RpcServer& rpc = state.range(0) ? w.rpc_full : w.rpc;
  murn::Mempool& pool = state.range(0) ? w.full_pool : w.empty_pool;
  const std::string request = Request(
      "createtransaction",
      {w.payer.address, w.payee.address, "0.01", murn::BytesToHex(w.payer.privkey.data(), w.payer.privkey.size())});
  for (auto _ : state) {
    const std::string answer = rpc.Handle(request);
    state.PauseTiming();
    const size_t at = answer.find("\"txid\":\"");
    if (at == std::string::npos) {
      state.SkipWithError(("unexpected answer: " + answer.substr(0, 200)).c_str());
      state.ResumeTiming();
      break;
    }
    {
      std::lock_guard lock(pool.mutex_);
      pool.RemoveInternal(answer.substr(at + 8, 64));
    }
    state.ResumeTiming();
  }
  state.counters["pooled"] = static_cast<double>(pool.EntryCount());
}
BENCHMARK(BM_CreateTransaction)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
