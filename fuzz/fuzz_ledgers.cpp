// Arbitrary bytes as a committed block fed to the staking ledger, the
// validator registry and the token ledger: nothing crashes, and a block's
// operations add no more records than the block holds outputs.
#include <cstdint>
#include <cstdlib>

#include "core/address.h"
#include "core/block.h"
#include "core/keys.h"
#include "ledgers/ledger_ops.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/token_ledger.h"
#include "ledgers/validator_registry.h"

namespace {

// The seed corpus signs its mints with this key.
const std::string& SeedIssuer() {
  static const std::string address = [] {
    murn::Bytes32 priv{};
    priv[0] = 0x11;
    priv[31] = 1;
    return murn::PubKeyToAddress(murn::DerivePublicKey(priv), false);
  }();
  return address;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 9) return 0;
  const uint8_t flags = data[0];
  murn::Block block;
  if (murn::Block::Deserialize(data + 9, size - 9, 0, block) == 0) return 0;
  block.height = murn::ReadU64LE(data + 1);

  size_t outputs = 0;
  for (const auto& tx : block.transactions) {
    outputs += tx.outputs.size();
    for (const auto& out : tx.outputs) {
      const std::string payload = murn::ExtractOpReturnPayload(out.script_pubkey);
      if (payload.size() + 2 > out.script_pubkey.size() && !payload.empty()) std::abort();
      (void)murn::SplitOpFields(payload);
    }
  }

  murn::StakingLedger staking;
  staking.current_supply_ = (flags & 1) ? staking.activation_supply_ : 0;
  if (flags & 2) staking.min_stake_ = 1;
  staking.ProcessBlock(block);
  size_t stakes = 0;
  for (const auto& [addr, recs] : staking.stakes_) stakes += recs.size();
  if (stakes > outputs || staking.unstakes_.size() > outputs * 64) std::abort();

  murn::ValidatorRegistry registry;
  registry.force_active_ = (flags & 4) != 0;
  registry.network_stake_ = (flags & 8) ? 1'000'000'000 : 0;
  registry.ProcessBlock(block, [](const std::string&) -> uint64_t { return 5'000'000'000; });
  // A second pass lets the block's ENDORSE ops find its REGISTERs.
  registry.ProcessBlock(block, [](const std::string&) -> uint64_t { return 5'000'000'000; });
  if (registry.validators_.size() > outputs) std::abort();
  registry.MarkRewardsPaid(block.height);
  (void)registry.GetRecentlyActiveValidatorCount(block.height, 10'080);

  murn::OnChainTokenLedger tokens(SeedIssuer());
  tokens.ProcessBlock(block);
  if (tokens.history_.size() > outputs) std::abort();
  for (const auto& r : tokens.history_) (void)tokens.TransferToJSON(r);
  return 0;
}
