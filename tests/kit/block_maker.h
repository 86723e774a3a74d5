// Blocks for any parent that pass the chain's rules unless told otherwise:
// a coinbase that meets the split, a time above the branch median, the bits
// the rules demand and, unless skipped, a nonce found with MurnHash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chain/blockchain.h"
#include "core/block.h"

namespace murn::kit {

struct BlockPlan {
  // Default: the active tip (a zero parent on an empty chain).
  std::optional<Bytes32> parent;
  // Transactions after the coinbase.
  std::vector<Transaction> txs;
  // Default: the parent's time + 60, and at least the branch median + 1.
  std::optional<uint32_t> time;
  // Default: what the rules demand after the parent.
  std::optional<uint32_t> bits;
  // Total the coinbase pays, split between the vault and the miner.
  uint64_t coinbase_value = BLOCK_REWARD_UNITS;
  // Replaces the split altogether.
  std::optional<std::vector<TxOutput>> coinbase_outputs;
  // Default: the kit miner, TestKey(0).
  Bytes miner_script;
  // Leave the nonce unsearched.
  bool skip_pow = false;
  // Mixed into the coinbase text, so that siblings differ.
  std::string tag;
};

// Outputs that pass the coinbase-split rule at height h: a tenth to the
// vault and the rest to the miner, or everything to the vault on a
// hundredth block.
std::vector<TxOutput> SplitCoinbase(uint64_t height, uint64_t total, const Bytes& miner_script);

// The block as the BlockPlan asks, with its height field set.
Block MakeBlock(const Blockchain& chain, const BlockPlan& plan);

// Alterations of a block's body that leave its header, and so its hash, as
// it was: the copy a tampering peer sends ahead of the honest block.
enum class BodyTamper {
  Emptied,                     // no transactions
  CoinbaseWithSecondInput,     // the coinbase loses its shape
  CoinbaseAboveTenSubsidies,   // ten subsidies more to the first output
  CoinbaseSumPastSupplyCap,    // two outputs of the whole supply
  CoinbaseOneUnitMore,         // the first output raised by one base unit
};
void TamperBody(Block& block, BodyTamper how);

// Recomputes the Merkle root after the transactions changed and, unless
// skip_pow, searches the nonce again.
void Reseal(Block& block, bool skip_pow);
// Counts the nonce up from its current value until the proof of work holds.
void SearchNonce(Block& block);

}  // namespace murn::kit
