// Transactions that spend the coins of one script to carry one OP_RETURN
// payload: the node's endorsements and the RPC service's ledger operations
// share this construction.
#pragma once

#include <cstdint>
#include <string>

#include "chain/coin_selection.h"
#include "core/bytes.h"
#include "core/keys.h"
#include "core/transaction.h"

namespace murn {

// Fee every endorsement transaction pays.
inline constexpr uint64_t ENDORSEMENT_FEE = 100'000;
// A transaction's input count is one byte wide.
inline constexpr size_t MAX_ENDORSEMENT_INPUTS = 255;

// 0x6a and one push of the payload: a length byte up to 75 bytes, else 0x4c
// and a length byte. Throws std::length_error past 255 bytes.
Bytes EndorsementScript(const std::string& payload);

// Version 1; one input per selected coin, in order, with an empty unlocking
// script and sequence 0xFFFFFFFF; the change to `funding_script` first when
// non-zero, then the zero-value `op_return_script`; lock time 0. Throws
// std::invalid_argument for more than 255 inputs or an insufficient
// selection.
Transaction BuildUnsignedOpReturnTx(const CoinSelection& selection, const Bytes& funding_script,
                                    const Bytes& op_return_script);

// Signs every input against `spent_script`, which the key must own.
void SignEveryInput(Transaction& tx, const Bytes32& privkey, const Bytes33& pubkey, const Bytes& spent_script);

// BuildUnsignedOpReturnTx, every input then signed by `signer`.
Transaction BuildEndorsementTx(const CoinSelection& selection, const Bytes& funding_script,
                               const RealKeyPair& signer, const Bytes& op_return_script);

}  // namespace murn
