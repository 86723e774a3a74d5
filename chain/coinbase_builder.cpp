/*
 * Wraps the proportional coinbase so it always has an output, adding a zero-value vault output
 * when none was produced.
 */
#include "chain/coinbase_builder.h"

#include "core/address.h"
#include "core/constants.h"

namespace murn {

Transaction BuildCoinbase(const std::vector<std::pair<Bytes, uint64_t>>& pairs, const std::string& text) {
  Transaction cb = Transaction::CreateProportionalCoinbase(pairs, text);
  if (cb.outputs.empty()) cb.outputs.push_back(TxOutput{0, AddressToScript(VAULT_ADDRESS)});
  return cb;
}

}  // namespace murn
