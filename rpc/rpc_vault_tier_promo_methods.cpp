// The vault (its coins on the chain and the vault ledger's bookkeeping),
// mining tiers and reward promotions, and the executor that starts a
// promotion when governance passes one. Every ledger call takes that
// ledger's own lock; no handler holds two locks at once.
#include <cmath>
#include <stdexcept>
#include <string>

#include "chain/blockchain.h"
#include "core/constants.h"
#include "core/decimal.h"
#include "core/json_text.h"
#include "ledgers/governance_engine.h"
#include "ledgers/promo_engine.h"
#include "ledgers/tier_engine.h"
#include "ledgers/vault_ledger.h"
#include "rpc/engine_text.h"
#include "rpc/json_builder.h"
#include "rpc/number_param.h"
#include "rpc/rpc_server.h"

namespace murn {

namespace {

constexpr uint64_t kDistributionInterval = 144;
constexpr uint64_t kVaultBlockInterval = 100;
constexpr char kAddressRequired[] = R"({"error":"address required"})";
constexpr char kActivateUsage[] = "Usage: activatepromo NAME DURATION_BLOCKS MULTIPLIER ADDRESS";

const Blockchain& ChainOf(const RpcServer* rpc) {
  if (!rpc->chain_) throw std::runtime_error("Chain not ready");
  return *rpc->chain_;
}

}  // namespace

void RpcServer::WireGovernancePromo() {
  if (!governance_ || !promos_) return;
  // Runs inside GovernanceEngine::Vote under the governance mutex: the
  // chain's read lock (the balance), then the promotion engine's mutex, then
  // the vault's, one at a time.
  governance_->SetPromoExecutor([this](const std::string& name, uint64_t /*count*/, uint64_t duration,
                                       double multiplier, const std::string& proposer) {
    const uint64_t start = chain_ ? chain_->TipHeight() + 1 : 1;
    const uint64_t balance = chain_ ? chain_->GetBalance(VaultScript()) : 0;
    const std::string answer = promos_->ActivatePromo(name, start, duration, multiplier, balance, proposer);
    if (answer.compare(0, 5, "error") != 0 && vault_) {
      if (auto cost = ParseDecimal(answer); cost && *cost > 0) vault_->Distribute(*cost, "promo: " + name, proposer);
    }
    return answer;
  });
}

void RpcServer::RegisterVaultTierPromoMethods() {
  Register("getvaultinfo", [this](const Params&) {
    const Blockchain& chain = ChainOf(this);
    const uint64_t tip = chain.TipHeight();
    // One read, so the two balance figures agree.
    const uint64_t balance = chain.GetBalance(VaultScript());
    const uint64_t fees = chain.FeeTotal();
    return JsonBuilder::Object({{"vault_address", JsonBuilder::String(VAULT_ADDRESS)},
                                {"balance_murn", FormatUnits8(balance)},
                                {"balance_units", std::to_string(balance)},
                                {"fees_collected_murn", FormatUnits8(fees)},
                                {"fees_collected_units", std::to_string(fees)},
                                {"next_distribution_blocks", std::to_string(kDistributionInterval - tip % kDistributionInterval)},
                                {"next_vault_block_in", std::to_string(kVaultBlockInterval - tip % kVaultBlockInterval)},
                                {"distribution_interval", std::to_string(kDistributionInterval)},
                                {"vault_block_interval", std::to_string(kVaultBlockInterval)}});
  });

  Register("getvault", [this](const Params&) -> std::string {
    if (!vault_) return R"({"balance_murn":0})";
    return vault_->ToJSON();
  });

  Register("getalltiers", [this](const Params&) -> std::string {
    if (!tiers_) return "[]";
    return tiers_->GetAllTiersJSON();
  });

  Register("gettierinfo", [this](const Params& params) -> std::string {
    if (!tiers_) return "{}";
    if (params.empty()) return tiers_->GetAllTiersJSON();
    // No address text: the stake shown is nobody's.
    return tiers_->GetTierJSON(PayoutScriptHex(params[0]), "");
  });

  Register("gettierstatus", [this](const Params& params) -> std::string {
    if (!tiers_ || params.empty()) return kAddressRequired;
    return tiers_->GetTierJSON(PayoutScriptHex(params[0]), params[0]);
  });

  Register("getpromoinfo", [this](const Params&) -> std::string {
    if (!promos_) return "{}";
    return promos_->ToJSON(ChainOf(this).TipHeight());
  });

  Register("getpromos", [this](const Params&) -> std::string {
    if (!promos_) return R"({"current_multiplier":1.0,"promos":[]})";
    return promos_->ToJSON(ChainOf(this).TipHeight());
  });

  Register("activatepromo", [this](const Params& params) {
    if (params.size() < 4 || !promos_ || !vault_) throw std::invalid_argument(kActivateUsage);
    const std::string& name = params[0];
    CheckPromoName(name);
    // Worded as the standard conversions word them: invalid argument for
    // text, out of range for a large value.
    const uint64_t duration = ReadWholeOrThrow(params[1], "stoull");
    if (duration == 0) throw std::invalid_argument("Duration must be > 0");
    const double multiplier = ReadRealOrThrow(params[2], "stod");
    if (!std::isfinite(multiplier) || !(multiplier > 1.0))
      throw std::invalid_argument("Multiplier must be a finite number > 1.0");
    const uint64_t tip = ChainOf(this).TipHeight();
    // Exact base units; the vault mutex is released before the promotion
    // engine takes its own.
    const uint64_t free_balance = vault_->FreeBalance();
    // Parameter 3 names the caller but is not trusted as the activator.
    const std::string answer =
        EngineAnswer(promos_->ActivatePromo(name, tip + 1, duration, multiplier, free_balance, "rpc"));
    const uint64_t cost = ParseDecimal(answer).value_or(0);
    // Records nothing when the free balance no longer covers the cost; the
    // promotion stays recorded either way.
    vault_->Distribute(cost, "promo: " + name, "promo activation");
    return JsonBuilder::String("Promo activated. Vault cost: " + CoinsPrintf(cost) + " MURN");
  });
}

}  // namespace murn
