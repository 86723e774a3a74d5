// REST resources under /api/v1/, addressed by path.
#include <string>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "core/json_text.h"
#include "explorer/block_explorer.h"
#include "explorer/rpc_reply.h"
#include "ledgers/tier_engine.h"
#include "rpc/json_builder.h"
#include "rpc/number_param.h"

namespace murn::explorer {

namespace {

// Reply for any /api/v1/ path that no branch of ServeREST matches.
HttpResponse NoResource() { return HttpResponse::NotFound("REST resource not found"); }

std::string Str(const std::string& s) { return JsonBuilder::String(s); }

std::string Hex(const Bytes& b) { return BytesToHex(b); }

}  // namespace

// The reward is the sum of the first transaction's outputs. The miner is the first output shaped
// like a P2PKH script whose address is not the vault. A block with no transactions reports 0 and
// an empty miner.
std::string BlockExplorer::BlockJSON(const Block& block) const {
  uint64_t reward = 0;
  std::string miner;
  if (!block.transactions.empty()) {
    for (const TxOutput& o : block.transactions[0].outputs) {
      // Saturating: a peer-made total cannot wrap.
      reward = o.value > UINT64_MAX - reward ? UINT64_MAX : reward + o.value;
      // Once a miner is set, later outputs only add to the reward; outputs of another size or
      // first byte are never taken as the miner.
      if (!miner.empty() || o.script_pubkey.size() != P2PKH_SCRIPT_SIZE || o.script_pubkey[0] != 0x76) continue;
      std::string addr = ScriptToAddress(o.script_pubkey, false);
      // A vault output is passed over, so a later output can still name the miner.
      if (!addr.empty() && addr != builtins_.vault) miner = std::move(addr);
    }
  }
  std::string out = "{\"height\":" + std::to_string(block.height);
  out += ",\"hash\":\"" + HashToHex(block.GetHash()) + "\"";
  out += ",\"prev_hash\":\"" + HashToHex(block.header.prev_hash) + "\"";
  out += ",\"merkle_root\":\"" + HashToHex(block.header.merkle_root) + "\"";
  out += ",\"time\":" + std::to_string(block.header.time);
  out += ",\"bits\":" + std::to_string(block.header.bits);
  out += ",\"nonce\":" + std::to_string(block.header.nonce);
  out += ",\"tx_count\":" + std::to_string(block.transactions.size());
  // A reward above the maximum supply, saturated totals included, is printed as a fixed text
  // instead of its value.
  out += ",\"reward_murn\":" + (reward > MAX_SUPPLY_UNITS ? std::string("21000000.00000001") : FormatUnits8(reward));
  // Both fields carry the same address, or an empty string when no output qualified.
  out += ",\"miner\":" + Str(miner) + ",\"winner\":" + Str(miner) + ",\"tx\":[";
  for (size_t i = 0; i < block.transactions.size(); ++i) {
    if (i) out += ',';
    out += "\"" + HashToHex(block.transactions[i].GetTxID()) + "\"";
  }
  out += "]}";
  return out;
}

HttpResponse BlockExplorer::ServeREST(const HttpRequest& req) {
  const auto& seg = req.segments;
  // Resources are matched on the third path segment in the order below, and an optional fourth
  // segment is the argument. An unmatched resource, or one that needs an argument and has none,
  // gets NoResource.
  const std::string& resource = seg[2];
  const bool has_arg = seg.size() >= 4;
  const std::string arg = has_arg ? seg[3] : std::string();

  if (resource == "stats") return ServeAPIStats(req);
  // Without an RPC client, the staking resource is not served and falls through to NoResource.
  if (resource == "staking" && rpc_ != nullptr) {
    const std::string reply = CallRpc("getstakinginfo", {}).value_or(std::string());
    // The reply's result object is sent if one is found; otherwise the raw reply text is sent,
    // which is empty when the call failed.
    return HttpResponse::JSON(ResultObject(reply).value_or(reply));
  }
  if (resource == "vault") {
    const uint64_t h = chain_->TipHeight();
    return HttpResponse::JSON("{\"address\":" + Str(builtins_.vault) + ",\"balance_murn\":" +
                              FormatUnits8(VaultUnits()) + ",\"next_distribution_in\":" +
                              std::to_string(144 - h % 144) + ",\"next_vault_block_in\":" +
                              std::to_string(100 - h % 100) + "}");
  }
  if (resource == "address" && has_arg) return RestAddress(arg);
  if (resource == "balance" && has_arg) {
    const Bytes script = AddressToScript(arg);
    const uint64_t units = script.empty() ? 0 : chain_->GetBalance(script);
    return HttpResponse::JSON("{\"address\":" + Str(arg) + ",\"balance_murn\":" + FormatUnits8(units) + "}");
  }
  if (resource == "block" && has_arg) return RestBlock(arg);
  if (resource == "richlist") return RestRichList();
  if (resource == "pool") {
    // Without an RPC client, fixed text is sent in place of pool data.
    if (rpc_ == nullptr) return HttpResponse::JSON("{\"window_blocks\":100,\"distribution_interval\":100}");
    const std::string reply = CallRpc("getpoolinfo", {}, "1").value_or(std::string());
    return HttpResponse::JSON(ResultValue(reply).value_or(reply));
  }
  if (resource == "tier" && has_arg) {
    // Unlike RestAddress, the tier and mined-block lookups here use the hex of whatever script the
    // address converts to, with no size check.
    const std::string hex = Hex(AddressToScript(arg));
    TierInfo tier = tiers_ != nullptr ? tiers_->GetTier(hex) : TierInfo();
    const uint64_t mined = chain_->GetBlocksMined(hex);
    return HttpResponse::JSON("{\"address\":" + Str(arg) + ",\"tier\":" + std::to_string(tier.tier) +
                              ",\"tier_name\":" + Str(tier.name.empty() ? "Seedling" : tier.name) +
                              ",\"multiplier\":" + FormatFixed(tier.multiplier, 2) +
                              ",\"blocks_mined\":" + std::to_string(mined) + "}");
  }
  return NoResource();
}

HttpResponse BlockExplorer::RestAddress(const std::string& address) {
  const Bytes script = AddressToScript(address);
  ScriptOutputs outs;
  std::string hex;
  if (!script.empty()) {
    // The balance and UTXO count come from this same listing call, so an address that does not
    // convert reports the fields of a default ScriptOutputs.
    outs = chain_->GetUTXOsForScript(script, MAX_LISTED_UTXOS);
    // Only a script of P2PKH size gets a hex key; otherwise mined blocks are looked up under an
    // empty string and the tier stays default.
    if (script.size() == P2PKH_SCRIPT_SIZE) hex = Hex(script);
  }
  const uint64_t mined = chain_->GetBlocksMined(hex);
  TierInfo tier;
  if (tiers_ != nullptr && !hex.empty()) tier = tiers_->GetTier(hex);
  // The stake is asked of the RPC only when a client exists, and is 0 otherwise.
  const double staked = rpc_ != nullptr ? StakedCoins(address) : 0.0;
  std::string out = "{\"address\":" + Str(address);
  out += ",\"balance_murn\":" + FormatUnits8(outs.total);
  out += ",\"utxo_count\":" + std::to_string(outs.count);
  out += ",\"blocks_mined\":" + std::to_string(mined);
  out += ",\"tier\":" + std::to_string(tier.tier);
  out += ",\"tier_name\":" + Str(tier.name.empty() ? "Seedling" : tier.name);
  out += ",\"multiplier\":" + FormatFixed(tier.multiplier, 2);
  out += ",\"staked_murn\":" + FormatFixed(staked, 8);
  out += std::string(",\"is_vault\":") + (address == builtins_.vault ? "true" : "false");
  out += ",\"utxos\":[";
  for (size_t i = 0; i < outs.utxos.size(); ++i) {
    const UTXO& u = outs.utxos[i];
    if (i) out += ',';
    out += "{\"txid\":\"" + HashToHex(u.txid) + "\",\"vout\":" + std::to_string(u.vout);
    out += ",\"value\":" + FormatUnits8(u.value) + ",\"block\":" + std::to_string(u.height);
    out += ",\"source\":\"" + ClassifyUTXOSource(u) + "\"}";
  }
  out += "]";
  if (outs.count > outs.utxos.size()) out += ",\"truncated\":true";
  out += "}";
  return HttpResponse::JSON(out);
}

HttpResponse BlockExplorer::RestBlock(const std::string& text) {
  // Digits name a height; anything else is read as a hash.
  const WholeParam height = ReadWholeParam(text);
  // Any status other than malformed is taken as a height: kOk fetches that block, while other
  // statuses and a fetch that throws answer not found without trying the hash path.
  if (height.status != NumberStatus::kMalformed) {
    try {
      if (height.status == NumberStatus::kOk) return HttpResponse::JSON(BlockJSON(chain_->GetBlock(height.value)));
    } catch (...) {
    }
    return HttpResponse::NotFound("block at height " + text);
  }
  std::optional<Block> block;
  try {
    block = chain_->GetBlockByHash(HexToHash(text));
  } catch (...) {
  }
  // Hex that fails to parse as a hash, or a lookup that throws, leaves block empty and answers not
  // found.
  if (!block) return HttpResponse::NotFound("block " + text);
  return HttpResponse::JSON(BlockJSON(*block));
}

HttpResponse BlockExplorer::RestRichList() {
  const auto rich = RichList();
  // Ranks start at 1 in list order. Example: 210,000 coins of a 21,000,000 supply gives pct_supply
  // 1.0000, and a zero supply gives 0 for every entry.
  const double supply = static_cast<double>(rich->supply_units) / static_cast<double>(MURN_UNITS);
  std::string out = "[";
  for (size_t i = 0; i < rich->entries.size(); ++i) {
    const auto& [address, balance] = rich->entries[i];
    if (i) out += ',';
    out += "{\"rank\":" + std::to_string(i + 1) + ",\"address\":" + Str(address);
    out += ",\"balance_murn\":" + FormatFixed(balance, 8);
    out += ",\"pct_supply\":" + FormatFixed(supply > 0 ? balance / supply * 100.0 : 0.0, 4) + "}";
  }
  out += "]";
  return HttpResponse::JSON(out);
}

}  // namespace murn::explorer
