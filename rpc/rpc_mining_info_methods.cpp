// Mining information: the chain's emission phase and the template split,
// the co-mining pool, the unwired flush trigger and one payout address's
// record. They only read; each chain or ledger query takes its own lock.
#include <stdexcept>
#include <string>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/tier_engine.h"
#include "rpc/json_builder.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_text.h"

namespace murn {

namespace {

// The payout window length in blocks, used only by the standalone pool object.
constexpr uint64_t kPoolWindow = 100;

double UnitsToCoins(uint64_t units) { return static_cast<double>(units) / static_cast<double>(MURN_UNITS); }

std::string Bool(bool b) { return b ? "true" : "false"; }

// The pool object computed from the tip height alone, for a service
// without the node's pool.
std::string StandalonePoolInfo(uint64_t height) {
  // For example, at height 1234, in_window is 34, the window starts at 1200 and 66 blocks remain.
  // At height 1200, in_window is 0 and 100 blocks remain.
  const uint64_t in_window = height % kPoolWindow;
  return JsonBuilder::Object({{"pool_balance_murn", JsonBuilder::Float(0, 8)},
                              {"window_start_height", std::to_string(height - in_window)},
                              {"blocks_in_window", std::to_string(in_window)},
                              {"blocks_until_payout", std::to_string(kPoolWindow - in_window)},
                              {"window_size", std::to_string(kPoolWindow)},
                              {"pool_pct", "20"},
                              {"participants", "0"},
                              {"total_near_misses", "0"},
                              {"entries", JsonBuilder::Array({})}});
}

}  // namespace

void RpcServer::RegisterMiningInfoMethods() {
  Register("getmininginfo", [this](const Params&) {
    const Blockchain& chain = ChainOf(this);
    const uint64_t height = chain.TipHeight();
    const uint64_t issued = chain.IssuedSupply();
    // The phase is "standard" and staking is active once issued supply reaches the chain's
    // activation supply. Before that, the phase is "bootstrap".
    const bool active = issued >= chain.StakingActivationSupply();
    const double supply = UnitsToCoins(issued);
    // The reward and the four percentages are fixed literals, not read from the chain.
    return JsonBuilder::Object({{"blocks", std::to_string(height)},
                                {"phase", JsonBuilder::String(active ? "standard" : "bootstrap")},
                                {"emission_complete", Bool(issued >= MAX_SUPPLY_UNITS)},
                                {"staking_active", Bool(active)},
                                {"block_reward_murn", JsonBuilder::Float(1.90258751, 8)},
                                {"winner_pct", "50"},
                                {"pool_pct", "20"},
                                {"vault_pct", "20"},
                                {"endorse_pct", "10"},
                                {"supply_murn", JsonBuilder::Float(supply, 8)},
                                {"supply_pct_mined", JsonBuilder::Float(supply / 21'000'000.0 * 100.0, 4)}});
  });

  Register("getpoolinfo", [this](const Params&) {
    // A wired pool callback's answer is returned as is. The tip-height fallback is used only when
    // none is wired.
    if (pool_info_) return pool_info_();
    return StandalonePoolInfo(ChainOf(this).TipHeight());
  });

  Register("flushpools", [this](const Params&) {
    // If no trigger is wired, the answer is an object with an error field, not a thrown error.
    if (!flush_pools_) return JsonBuilder::Object({{"error", JsonBuilder::String("flush trigger not wired")}});
    // The trigger is called with 0 for the pool and then with 1 for endorsements. Both results are
    // placed into the object as raw JSON values, unquoted.
    std::string pool = flush_pools_(0);
    std::string endorse = flush_pools_(1);
    return JsonBuilder::Object({{"pool", pool}, {"endorse", endorse}});
  });

  Register("getminerinfo", [this](const Params& params) {
    if (params.empty()) throw std::invalid_argument("Missing address");
    const Blockchain& chain = ChainOf(this);
    const std::string& address = params[0];
    const Bytes script = AddressToScript(address);
    const std::string script_hex = BytesToHex(script);
    // One query at a time, each under its own lock.
    const uint64_t blocks = chain.GetBlocksMined(script_hex);
    const uint64_t balance = chain.GetBalance(script);
    // With no staking ledger, the stake counts as zero.
    const double stake = staking_ ? UnitsToCoins(staking_->GetStake(address)) : 0.0;
    TierInfo tier;
    // Without a tier engine, the tier and multiplier keep TierInfo's defaults under the name
    // "Seedling". An empty name from the engine also keeps "Seedling".
    tier.name = "Seedling";
    if (tiers_) {
      const TierInfo got = tiers_->GetTier(script_hex);
      tier.tier = got.tier;
      tier.multiplier = got.multiplier;
      if (!got.name.empty()) tier.name = got.name;
    }
    // This is false whenever there is no staking ledger, whatever the supply.
    const bool staking_active = staking_ && chain.IssuedSupply() >= staking_->activation_supply_;
    const double balance_coins = UnitsToCoins(balance);
    // Spendable is clamped at zero. For example, a balance of 5 coins with 8 staked gives 0, not
    // -3.
    const double spendable = balance_coins - stake > 0 ? balance_coins - stake : 0.0;
    return JsonBuilder::Object({{"address", JsonBuilder::String(Echoed(address))},
                                {"blocks_mined", std::to_string(blocks)},
                                {"balance_murn", JsonBuilder::Float(balance_coins, 8)},
                                {"staked_murn", JsonBuilder::Float(stake, 8)},
                                {"spendable_murn", JsonBuilder::Float(spendable, 8)},
                                {"tier", std::to_string(tier.tier)},
                                {"tier_name", JsonBuilder::String(tier.name)},
                                {"multiplier", JsonBuilder::Float(tier.multiplier, 2)},
                                {"staking_active", Bool(staking_active)}});
  });
}

}  // namespace murn
