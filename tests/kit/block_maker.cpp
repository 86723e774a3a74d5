/*
 * Builds test blocks against a Blockchain. MakeBlock takes the parent, height, bits and time from
 * the plan or else from the chain, writes a coinbase, then appends the plan's transactions. Reseal
 * then sets the Merkle root and, unless skipped, SearchNonce counts the nonce up until the proof
 * of work holds. TamperBody edits a finished block's transactions without resealing.
 */
#include "kit/block_maker.h"

#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include "chain/difficulty.h"
#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "kit/keys.h"

namespace murn::kit {

std::vector<TxOutput> SplitCoinbase(uint64_t height, uint64_t total, const Bytes& miner_script) {
  const Bytes vault = AddressToScript(VAULT_ADDRESS);
  // Every hundredth block except genesis pays the whole total to the vault. At height 200 with
  // total 50, the only output is 50 to the vault.
  if (height != 0 && height % 100 == 0) return {TxOutput{total, vault}};
  // Otherwise a tenth, rounded down, goes to the vault: a total of 25 gives 2 and 23. A total
  // under 10 leaves out the vault output entirely.
  const uint64_t to_vault = total / 10;
  std::vector<TxOutput> outs;
  if (to_vault) outs.push_back(TxOutput{to_vault, vault});
  outs.push_back(TxOutput{total - to_vault, miner_script});
  return outs;
}

void SearchNonce(Block& block) {
  while (!Blockchain::VerifyBlockPoW(block)) {
    // The counter wrapping back to zero means every value from the start has been tried.
    if (++block.header.nonce == 0) throw std::runtime_error("nonce space exhausted");
  }
}

void Reseal(Block& block, bool skip_pow) {
  block.header.merkle_root = ComputeMerkleRoot(block.transactions);
  if (!skip_pow) SearchNonce(block);
}

void TamperBody(Block& block, BodyTamper how) {
  auto& txs = block.transactions;
  if (how == BodyTamper::Emptied) {
    txs.clear();
    return;
  }
  // at(0) throws on a block left with no transactions.
  Transaction& cb = txs.at(0);
  cb.InvalidateTxID();
  switch (how) {
    case BodyTamper::CoinbaseWithSecondInput: cb.inputs.push_back(cb.inputs.at(0)); break;
    case BodyTamper::CoinbaseAboveTenSubsidies: cb.outputs.at(0).value += MAX_COINBASE_UNITS; break;
    case BodyTamper::CoinbaseSumPastSupplyCap:
      cb.outputs = {TxOutput{MAX_SUPPLY_UNITS, cb.outputs.at(0).script_pubkey},
                    TxOutput{MAX_SUPPLY_UNITS, cb.outputs.at(0).script_pubkey}};
      break;
    case BodyTamper::CoinbaseOneUnitMore: cb.outputs.at(0).value += 1; break;
    case BodyTamper::Emptied: break;
  }
}

Block MakeBlock(const Blockchain& chain, const BlockPlan& plan) {
  Bytes32 parent{};
  uint64_t height = 0;
  uint32_t parent_time = 0;
  bool has_parent = false;
  if (plan.parent) {
    parent = *plan.parent;
  } else if (const auto tip = chain.TipHeader()) {
    parent = tip->hash;
  }
  // A parent the chain does not know leaves height 0, no parent time, and bits from the plan or
  // the fixed fallback.
  if (const auto e = chain.IndexEntry(parent)) {
    has_parent = true;
    height = e->height + 1;
    parent_time = e->time;
  }

  Block b;
  b.height = height;
  b.header.version = 1;
  b.header.prev_hash = parent;
  b.header.nonce = 0;
  if (plan.bits) {
    b.header.bits = *plan.bits;
  } else if (auto demanded = has_parent ? chain.RequiredBitsAfter(parent) : std::nullopt) {
    b.header.bits = *demanded;
  } else {
    b.header.bits = chain.Rules().fixed_bits.value_or(0x1f00ffff);
  }
  if (plan.time) {
    b.header.time = *plan.time;
  } else {
    uint32_t t = has_parent ? parent_time + 60 : static_cast<uint32_t>(chain.Rules().clock());
    if (has_parent) {
      // With parent time 1000 and a branch median of 1100, the block gets 1101.
      if (auto mtp = chain.MedianTimePastAfter(parent); mtp && t <= *mtp) t = *mtp + 1;
    }
    b.header.time = t;
  }

  // An empty miner script falls back to TestKey(0).
  const Bytes miner = plan.miner_script.empty() ? TestKey(0).GetP2PKHScript() : plan.miner_script;
  const std::vector<TxOutput> outs =
      plan.coinbase_outputs ? *plan.coinbase_outputs : SplitCoinbase(height, plan.coinbase_value, miner);
  Transaction cb;
  TxInput in;
  in.prev_index = NULL_PREV_INDEX;
  // The height and tag go into the coinbase text, so siblings at one height get different
  // coinbases and so different Merkle roots.
  const std::string text = "kit h=" + std::to_string(height) + (plan.tag.empty() ? "" : " " + plan.tag);
  in.script_sig.assign(text.begin(), text.end());
  cb.inputs.push_back(in);
  cb.outputs = outs;  // kept as given, zero values included
  b.transactions.push_back(std::move(cb));
  for (const auto& tx : plan.txs) b.transactions.push_back(tx);
  // Sealing comes last, once every transaction is in place.
  Reseal(b, plan.skip_pow);
  return b;
}

}  // namespace murn::kit
