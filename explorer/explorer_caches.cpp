// The rich list, the tip-derived statistics and the vault's listed outputs,
// each computed once per tip.
#include <algorithm>
#include <stdexcept>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "explorer/block_explorer.h"

namespace murn::explorer {

namespace {

// This is how many top holders GetTopHolders is asked for; the three built-in addresses can add up
// to three more entries.
constexpr uint64_t kRichListSize = 50;

// The tip is read once, so the cache key and the header facts come from the same tip. An empty
// chain throws here and never reaches a cache.
Bytes32 TipHashOrThrow(const Blockchain& chain, ChainTip* facts = nullptr) {
  auto tip = chain.TipHeader();
  if (!tip) throw std::runtime_error("Chain is empty");
  if (facts) *facts = *tip;
  return tip->hash;
}

}  // namespace

std::shared_ptr<const RichListSnapshot> BlockExplorer::RichList() const {
  const Bytes32 tip = TipHashOrThrow(*chain_);
  return rich_cache_.Get(tip, [this] {
    RichListSnapshot snap;
    snap.supply_units = chain_->IssuedSupply();
    snap.entries = chain_->GetTopHolders(kRichListSize);
    for (const std::string* builtin : {&builtins_.vault, &builtins_.pool, &builtins_.endorsement_pool}) {
      const bool listed = std::any_of(snap.entries.begin(), snap.entries.end(),
                                      [&](const auto& e) { return e.first == *builtin; });
      if (listed) continue;
      const uint64_t units = chain_->GetBalance(AddressToScript(*builtin));
      // Balances are in whole units; dividing by MURN_UNITS gives coins, the scale of the listed
      // entries.
      snap.entries.emplace_back(*builtin, static_cast<double>(units) / static_cast<double>(MURN_UNITS));
    }
    // Sorts richest first. stable_sort keeps the holders' order among equal amounts, and a
    // built-in added above stays after listed entries with the same amount.
    std::stable_sort(snap.entries.begin(), snap.entries.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return snap;
  });
}

std::shared_ptr<const TipFigures> BlockExplorer::CurrentTipFigures() const {
  ChainTip facts;
  const Bytes32 tip = TipHashOrThrow(*chain_, &facts);
  // facts is captured by reference; Get runs compute before it returns, while facts is still
  // alive.
  return figures_cache_.Get(tip, [&] {
    TipFigures f;
    f.height = facts.height;
    f.supply_units = chain_->IssuedSupply();
    f.vault_units = VaultUnits();
    f.best_hash = HashToHex(facts.hash);
    f.difficulty = Difficulty(facts.header.bits);
    return f;
  });
}

std::shared_ptr<const ScriptOutputs> BlockExplorer::VaultListedOutputs(size_t limit) const {
  const auto tip = chain_->TipHeader();
  if (!tip) return std::make_shared<const ScriptOutputs>();
  // The limit is part of the subject, so another limit recomputes. With one stored value per
  // cache, calls that alternate limits recompute every time.
  const std::string subject = builtins_.vault + "/" + std::to_string(limit);
  return vault_outputs_cache_.Get(
      tip->hash, [&] { return chain_->GetUTXOsForScript(AddressToScript(builtins_.vault), limit); }, subject);
}

}  // namespace murn::explorer
