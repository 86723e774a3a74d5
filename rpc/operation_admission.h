// The last steps the signed ledger-operation methods share: sign, admit,
// announce to peers, answer the id.
#pragma once

#include <string>

#include "rpc/rpc_operation_tx.h"

namespace murn {

class RpcServer;

// Signs and admits `op` at the tip; a refusal throws std::runtime_error
// `refusal_text`, followed by the verdict's text when `with_verdict`. An
// admitted transaction goes to the relay hook when one is installed.
// Answers the id as 64 lowercase hex digits.
std::string AdmitAndRelay(const RpcServer& rpc, OperationTx& op, const PayingKey& key, const std::string& refusal_text,
                          bool with_verdict);

}  // namespace murn
