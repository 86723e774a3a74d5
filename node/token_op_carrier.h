// The node's own transaction that carries one token-operation text into a
// block: one null input whose unlocking script is "tok:" + the text, and one
// zero-value output pushing the text after OP_RETURN.
#pragma once

#include <string>

#include "core/token_op.h"
#include "core/transaction.h"

namespace murn {

// Throws std::invalid_argument TOKEN_OP_TOO_LONG for a text over
// MAX_TOKEN_OP_TEXT bytes, which the one-byte unlocking-script length
// cannot hold.
Transaction MakeTokenOpCarrier(const std::string& text);
inline Transaction MakeTokenOpCarrier(const TokenOpData& op) { return MakeTokenOpCarrier(EncodeTokenOp(op)); }

}  // namespace murn
