/*
 * Maps each block reject reason to its reject-line text and sorts reasons two ways: whether a line
 * is written, and whether the block hash itself is condemned. The two sets differ: ReorgFailed and
 * LateCoinbaseOutput write no line yet still condemn the hash through the default case.
 */
#include "chain/reject_reason.h"

namespace murn {

std::string_view RejectReasonText(RejectReason r) {
  switch (r) {
    case RejectReason::None: return "";
    case RejectReason::EmptyTransactions: return "empty_transactions";
    case RejectReason::Tx0NotCoinbase: return "tx0_not_coinbase";
    case RejectReason::CoinbaseOver10x: return "coinbase_over_10x";
    case RejectReason::SupplyCapOverflowPrePow: return "supply_cap_overflow_pre_pow";
    case RejectReason::PowVerifyFailed: return "pow_verify_failed";
    case RejectReason::TimestampInFuture: return "timestamp_in_future";
    case RejectReason::TimestampBeforeMtp: return "timestamp_before_mtp";
    case RejectReason::MerkleMismatch: return "merkle_mismatch";
    case RejectReason::DuplicateTxid: return "duplicate_txid";
    case RejectReason::TooManyTxs: return "too_many_txs";
    case RejectReason::BlockTooLarge: return "block_too_large";
    case RejectReason::TxValidateFailed: return "tx_validate_failed";
    case RejectReason::IntraBlockDoubleSpend: return "intra_block_double_spend";
    case RejectReason::OpReturnTooLarge: return "op_return_too_large";
    case RejectReason::DuplicateBlock: return "duplicate_block";
    case RejectReason::OrphanParentUnknown: return "orphan_parent_unknown";
    case RejectReason::ReorgBeyondMaxDepth: return "reorg_beyond_max_depth";
    case RejectReason::BadDifficultyBits: return "bad_difficulty_bits";
    case RejectReason::CheckpointMismatch: return "checkpoint_mismatch";
    case RejectReason::EmptyAfterCopy: return "empty_after_copy";
    case RejectReason::SupplyCapOverflow: return "supply_cap_overflow";
    case RejectReason::CoinbaseOutputsInvalid: return "coinbase_outputs_invalid";
    case RejectReason::ReorgFailed: return "reorg_failed";
    case RejectReason::LateCoinbaseOutput: return "late_coinbase_output";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer.
  return "";
}

// DuplicateBlock and OrphanParentUnknown are also silent, though they are refused before
// registration.
bool IsSilentReason(RejectReason r) {
  switch (r) {
    case RejectReason::None:
    case RejectReason::DuplicateBlock:
    case RejectReason::OrphanParentUnknown:
    case RejectReason::ReorgFailed:
    case RejectReason::LateCoinbaseOutput:
      return true;
    default:
      return false;
  }
}

// TimestampInFuture is spared because an early copy may become acceptable later; MerkleMismatch
// and DuplicateTxid because a tampered body can sit under a good header's hash; DuplicateBlock and
// OrphanParentUnknown because a re-sent or early copy earns them.
bool CondemnsHash(RejectReason r) {
  switch (r) {
    case RejectReason::None:
    case RejectReason::DuplicateBlock:
    case RejectReason::OrphanParentUnknown:
    case RejectReason::TimestampInFuture:
    case RejectReason::MerkleMismatch:
    case RejectReason::DuplicateTxid:
      return false;
    default:
      return true;
  }
}

}  // namespace murn
