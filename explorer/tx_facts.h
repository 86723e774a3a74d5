// Facts read off one transaction, shared by the JSON endpoints and the
// pages: its ledger-operation text, the address that signed its first
// input, the origin of an output it created, and the difficulty of bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/transaction.h"

namespace murn::explorer {

// The three addresses with a role of their own (they have no keys, so tests
// pass kit addresses instead).
struct BuiltInAddresses {
  std::string vault;
  std::string pool;
  std::string endorsement_pool;
  // VAULT_ADDRESS, POOL_ADDRESS, ENDORSEMENT_POOL_ADDRESS.
  BuiltInAddresses();
  BuiltInAddresses(std::string v, std::string p, std::string e)
      : vault(std::move(v)), pool(std::move(p)), endorsement_pool(std::move(e)) {}
};

enum class OpTextMode {
  // The first output of more than 2 bytes beginning with OP_RETURN, and no
  // other: a malformed push there gives an empty text.
  kFirstOpReturn,
  // The first OP_RETURN output carrying a well-formed non-empty push;
  // malformed ones are passed over.
  kFirstWellFormed,
};
std::string OperationText(const Transaction& tx, OpTextMode mode);

// The main-network address of the compressed key in the first input's
// unlocking script <L> <signature> 0x21 <key>; empty for any other form.
std::string FirstInputSender(const Transaction& tx);

// 2056 / mantissa × 256^(31 − exponent) of compact bits; 0 for bits 0, a
// zero mantissa or an exponent outside 3..32.
double Difficulty(uint32_t bits);

// The origin category of an output created by `tx`, the transaction at
// `position` in its block.
std::string ClassifySource(const Transaction& tx, size_t position, const BuiltInAddresses& builtins);

}  // namespace murn::explorer
