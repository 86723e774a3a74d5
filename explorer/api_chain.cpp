// JSON endpoints under /api/ that read the chain, the mempool, addresses and
// the staking and governance state.
#include <cstdint>
#include <string>

#include "chain/blockchain.h"
#include "chain/mempool.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "core/json_text.h"
#include "explorer/block_explorer.h"
#include "explorer/rpc_reply.h"
#include "ledgers/tier_engine.h"
#include "rpc/json_builder.h"

namespace murn::explorer {

namespace {

// Helpers that turn integer units into FormatUnits8 text, quote a text with JsonBuilder::String
// and spell a bool as a JSON literal.
std::string Coins8(uint64_t units) { return FormatUnits8(units); }
std::string Str(const std::string& s) { return JsonBuilder::String(s); }
const char* Bool(bool b) { return b ? "true" : "false"; }

}  // namespace

// The vault's balance in integer units, read from the chain by the script that the vault address
// converts to.
uint64_t BlockExplorer::VaultUnits() const { return chain_->GetBalance(AddressToScript(builtins_.vault)); }

HttpResponse BlockExplorer::ServeAPIStats(const HttpRequest&) {
  // Height, supply, vault balance, best hash and difficulty all come from one tip snapshot, so
  // they agree with each other; only the mempool count is read live.
  const auto f = CurrentTipFigures();
  const uint64_t h = f->height;
  const double coins = static_cast<double>(f->supply_units) / static_cast<double>(MURN_UNITS);
  // If MAX_SUPPLY is 21,000,000, a supply of 10,500,000 coins gives 50.0, printed with four
  // decimals.
  const double pct = coins / static_cast<double>(MAX_SUPPLY) * 100.0;
  // Staking counts as active once the issued units reach the chain's activation supply, and the
  // same flag picks the phase name further down.
  const bool staking = f->supply_units >= chain_->StakingActivationSupply();
  std::string out = "{\"height\":" + std::to_string(h);
  out += ",\"supply_murn\":" + Coins8(f->supply_units);
  out += ",\"max_supply\":21000000";
  out += ",\"supply_pct\":" + FormatFixed(pct, 4);
  out += ",\"emission_pct\":" + FormatFixed(pct, 4);
  out += std::string(",\"emission_complete\":") + Bool(f->supply_units >= MAX_SUPPLY_UNITS);
  out += ",\"vault_balance_murn\":" + Coins8(f->vault_units);
  out += ",\"vault_address\":" + Str(builtins_.vault);
  // These countdowns run from 100 down to 1 and never reach 0: at height 250 the next vault block
  // is 50 away, and at height 300 it is 100 away.
  out += ",\"next_vault_block_in\":" + std::to_string(100 - h % 100);
  // At height 288, a multiple of 144, this gives 144, not 0.
  out += ",\"next_staking_dist_in\":" + std::to_string(144 - h % 144);
  out += ",\"next_pool_dist_in\":" + std::to_string(100 - h % 100);
  out += std::string(",\"staking_active\":") + Bool(staking);
  out += ",\"staking_activation_supply\":50";
  out += ",\"block_reward_murn\":" + Coins8(BLOCK_REWARD_UNITS);
  out += ",\"mempool_size\":" + std::to_string(mempool_->EntryCount());
  out += ",\"block_time_target\":60";
  out += ",\"best_block_hash\":" + Str(f->best_hash);
  out += ",\"difficulty\":" + FormatFixed(f->difficulty, 4);
  out += std::string(",\"phase\":\"") + (staking ? "standard" : "bootstrap") + "\"";
  out += ",\"supply\":" + Coins8(f->supply_units);
  out += ",\"blocks\":" + std::to_string(h);
  out += "}";
  return HttpResponse::JSON(out);
}

// Live count and byte total of the mempool, sent next to limits written as fixed text.
HttpResponse BlockExplorer::ServeAPIMempool(const HttpRequest&) {
  const size_t count = mempool_->EntryCount();
  const uint64_t bytes = mempool_->TotalBytes();
  return HttpResponse::JSON("{\"count\":" + std::to_string(count) + ",\"bytes\":" + std::to_string(bytes) +
                            ",\"max_count\":5000,\"max_bytes\":52428800,\"min_fee_rate\":1}");
}

HttpResponse BlockExplorer::ServeAPIMining(const HttpRequest&) {
  // Unlike ServeAPIStats, this reads the issued supply straight from the chain, not from the tip
  // snapshot.
  const bool staking = chain_->IssuedSupply() >= chain_->StakingActivationSupply();
  std::string out = "{\"algorithm\":\"MurnHash\",\"phase\":\"";
  out += staking ? "standard" : "bootstrap";
  out += "\",\"max_reward_per_miner\":" + Coins8(BLOCK_REWARD_UNITS);
  out += ",\"min_miners_per_block\":1,\"block_reward\":" + Coins8(BLOCK_REWARD_UNITS);
  out += std::string(",\"staking_active\":") + Bool(staking) + "}";
  return HttpResponse::JSON(out);
}

HttpResponse BlockExplorer::ServeAPIBalance(const HttpRequest& req) {
  const std::string address = QueryValue(req, "address");
  const Bytes script = AddressToScript(address);
  // Integer units from the script index, divided once.
  const uint64_t units = script.empty() ? 0 : chain_->GetBalance(script);
  // An address that does not convert to a script reports a balance of 0 without a chain lookup.
  return HttpResponse::JSON("{\"address\":" + Str(address) + ",\"balance\":" + Coins8(units) + "}");
}

HttpResponse BlockExplorer::ServeAPIUtxos(const HttpRequest& req) {
  const Bytes script = AddressToScript(QueryValue(req, "address"));
  // An address that does not convert gives an empty list, not an error.
  if (script.empty()) return HttpResponse::JSON("{\"utxos\":[]}");
  const uint64_t tip = chain_->TipHeight();
  const ScriptOutputs outs = chain_->GetUTXOsForScript(script, MAX_LISTED_UTXOS);
  std::string out = "{\"utxos\":[";
  for (size_t i = 0; i < outs.utxos.size(); ++i) {
    const UTXO& u = outs.utxos[i];
    if (i) out += ',';
    out += "{\"txid\":\"" + HashToHex(u.txid) + "\",\"vout\":" + std::to_string(u.vout);
    out += ",\"value\":" + Coins8(u.value);
    // A UTXO in the tip block has 1 confirmation: tip 500 and height 500 give 500 - 500 + 1 = 1. A
    // height above the tip clamps to 0, so the unsigned subtraction cannot wrap.
    out += ",\"confirmations\":" + std::to_string(tip < u.height ? 0 : tip - u.height + 1) + "}";
  }
  out += "]";
  // The listing holds at most MAX_LISTED_UTXOS outputs; when the chain's count is larger, the
  // reply is flagged as truncated.
  if (outs.count > outs.utxos.size()) out += ",\"truncated\":true";
  out += "}";
  return HttpResponse::JSON(out);
}

HttpResponse BlockExplorer::ServeAPITierStatus(const HttpRequest& req) {
  const std::string address = QueryValue(req, "address");
  // Only an empty address is rejected here; an address that does not convert still gets a reply,
  // with its held amount as 0.
  if (address.empty()) return HttpResponse::JSON("{\"error\":\"address required\"}");
  const Bytes script = AddressToScript(address);
  // The hex key for the mined-block count and the tier is filled only for scripts of P2PKH size;
  // any other script is looked up under an empty string.
  const std::string hex = script.size() == P2PKH_SCRIPT_SIZE ? BytesToHex(script) : std::string();
  const uint64_t mined = chain_->GetBlocksMined(hex);
  double staked = 0.0;
  bool validator = false;
  // The stake is parsed from the RPC reply text; a failed call or a missing field leaves it at 0.
  if (auto reply = CallRpc("getstake", {address}, "\"t\"")) staked = NumberAfter(*reply, "\"staked_murn\":").value_or(0.0);
  if (auto reply = CallRpc("getvalidators", {}, "\"v\"")) {
    // Validator status comes from searching the raw reply for the address's quoted JSON field, not
    // from parsing the list.
    validator = reply->find("\"address\":" + Str(address)) != std::string::npos;
  }
  const uint64_t held = script.empty() ? 0 : chain_->GetBalance(script);
  // GetTier takes the chain's lock inside: no lock is held here.
  const TierInfo tier = tiers_ != nullptr ? tiers_->GetTier(hex) : TierInfo();
  std::string out = "{\"address\":" + Str(address);
  out += ",\"blocks_mined\":" + std::to_string(mined);
  out += ",\"staked_murn\":" + FormatFixed(staked, 4);
  out += ",\"held_murn\":" + FormatFixed(static_cast<double>(held) / static_cast<double>(MURN_UNITS), 4);
  out += std::string(",\"is_validator\":") + Bool(validator);
  out += ",\"vault_balance\":" + Coins8(VaultUnits());
  out += "," + TierFieldsJSON(tier, "");
  out += ",\"req_min_blocks\":0,\"req_min_staked\":0,\"req_min_held\":0,\"req_proposer_held\":0"
         ",\"eligibility\":\"validator_only\"}";
  return HttpResponse::JSON(out);
}

HttpResponse BlockExplorer::ServeAPIProposals(const HttpRequest&) {
  // The RPC result array is passed through unchanged; a failed call or a result that is not an
  // array falls back to the stored proposals_fallback_ text.
  if (auto reply = CallRpc("getproposals", {}, "1")) {
    if (auto list = ResultArray(*reply)) return HttpResponse::JSON(*list);
  }
  return HttpResponse::JSON(proposals_fallback_);
}

HttpResponse BlockExplorer::ServeAPIVault(const HttpRequest&) {
  return HttpResponse::JSON("{\"balance_murn\":" + Coins8(VaultUnits()) + ",\"address\":" + Str(builtins_.vault) +
                            "}");
}

HttpResponse BlockExplorer::ServeAPIStakingInfo(const HttpRequest&) {
  // Supply and the activation threshold are integer units from the chain, while the total staked
  // is a number parsed from the RPC reply, 0 when the call fails or the field is missing.
  const uint64_t h = chain_->TipHeight();
  const uint64_t supply = chain_->IssuedSupply();
  const uint64_t activation = chain_->StakingActivationSupply();
  double total_staked = 0.0;
  if (auto reply = CallRpc("getstakinginfo", {})) {
    total_staked = NumberAfter(*reply, "\"total_staked_murn\":").value_or(0.0);
  }
  std::string out = std::string("{\"staking_active\":") + Bool(supply >= activation);
  out += ",\"activation_supply_murn\":" + Coins8(activation);
  out += ",\"current_supply_murn\":" + Coins8(supply);
  out += ",\"total_staked_murn\":" + FormatFixed(total_staked, 8);
  out += ",\"vault_balance_murn\":" + Coins8(VaultUnits());
  out += ",\"min_stake_murn\":10.00000000,\"lockup_blocks\":20,\"distribution_interval\":144";
  // As in the stats endpoint, this counts from 144 down to 1 and never gives 0.
  out += ",\"next_distribution_in\":" + std::to_string(144 - h % 144);
  out += ",\"current_height\":" + std::to_string(h) + "}";
  return HttpResponse::JSON(out);
}

// An empty address gives 0 without an RPC call. The reply's staked_murn field is preferred; a
// reply with only a plain result number uses that number, and any other reply gives 0.
double BlockExplorer::StakedCoins(const std::string& address) const {
  if (address.empty()) return 0.0;
  const auto reply = CallRpc("getstake", {address});
  if (!reply) return 0.0;
  if (auto staked = NumberAfter(*reply, "\"staked_murn\":")) return *staked;
  return NumberAfter(*reply, "\"result\":").value_or(0.0);
}

HttpResponse BlockExplorer::ServeAPIMyStake(const HttpRequest& req) {
  const std::string address = QueryValue(req, "address");
  const Bytes script = AddressToScript(address);
  // An address that does not convert shows a balance of 0, while its stake is still asked of the
  // RPC.
  const uint64_t balance = script.empty() ? 0 : chain_->GetBalance(script);
  return HttpResponse::JSON("{\"address\":" + Str(address) + ",\"staked_murn\":" +
                            FormatFixed(StakedCoins(address), 8) + ",\"balance_murn\":" + Coins8(balance) + "}");
}

}  // namespace murn::explorer
