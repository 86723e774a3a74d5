// Why a block was refused: one value per reject text of block acceptance.
#pragma once

#include <string_view>

namespace murn {

enum class RejectReason {
  None,
  EmptyTransactions,
  Tx0NotCoinbase,
  CoinbaseOver10x,
  SupplyCapOverflowPrePow,
  PowVerifyFailed,
  TimestampInFuture,
  TimestampBeforeMtp,
  MerkleMismatch,
  DuplicateTxid,
  TooManyTxs,
  BlockTooLarge,
  TxValidateFailed,
  IntraBlockDoubleSpend,
  OpReturnTooLarge,
  DuplicateBlock,
  OrphanParentUnknown,
  ReorgBeyondMaxDepth,
  BadDifficultyBits,
  CheckpointMismatch,
  EmptyAfterCopy,
  SupplyCapOverflow,
  CoinbaseOutputsInvalid,
  // Refusals after registration; no reject line is written for them.
  ReorgFailed,
  LateCoinbaseOutput,
};

// The snake_case text of the reject line ("" for None).
std::string_view RejectReasonText(RejectReason r);

// Refusals that write no reject line.
bool IsSilentReason(RejectReason r);

// Whether the refusal proves the block hash itself bad. False for refusals
// that a re-sent, early or tampered copy of a good block can earn: the hash
// may still name a valid block.
bool CondemnsHash(RejectReason r);

}  // namespace murn
