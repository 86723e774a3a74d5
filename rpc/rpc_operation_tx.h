// The transaction every ledger-operation method builds: the paying
// address's own coins, a fixed fee, the change back to the address and the
// operation text in one zero-value OP_RETURN output; plus the key check,
// the signing and admission of the signed form and the answer of the
// prepared form, which payments built for an outside signer share.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "chain/coin_selection.h"
#include "chain/mempool.h"
#include "core/bytes.h"
#include "core/transaction.h"

namespace murn {

class Blockchain;

// Fee every operation transaction pays, and the fee declared to the pool.
inline constexpr uint64_t OPERATION_FEE = 100'000;
// 0x6a 0x4c <n> and the text stay within a 255-byte locking script.
inline constexpr size_t MAX_OPERATION_TEXT = 252;

inline constexpr char OPERATION_TOO_MANY_INPUTS[] =
    "Too many inputs: the amount needs more than 255 coins; consolidate first";
inline constexpr char OPERATION_TEXT_TOO_LONG[] = "Operation text too long (over 252 bytes)";

struct OperationTx {
  Transaction tx;           // unsigned: every unlocking script empty
  CoinSelection selection;  // the coins behind the inputs, in input order
  Bytes script;             // the paying address's locking script
};

// The unsigned operation transaction paid by `address`. Coins spent by
// pooled transactions are skipped unless listed in
// `extra_usable_outpoints` (UTXOKey form). Throws std::invalid_argument
// with OPERATION_TEXT_TOO_LONG or OPERATION_TOO_MANY_INPUTS, and
// std::runtime_error with `failure_text` when the coins cannot pay the fee.
OperationTx BuildOperationTx(const Blockchain& chain, const Mempool& mempool, const std::string& address,
                             const std::string& op_text, const std::string& failure_text,
                             const std::unordered_set<std::string>& extra_usable_outpoints = {});

// A private key and its public key; the private key is zero-filled when
// the object ends, and a move leaves the source zero-filled.
class PayingKey {
 public:
  PayingKey() = default;
  PayingKey(PayingKey&& other) noexcept;
  PayingKey& operator=(PayingKey&& other) noexcept;
  PayingKey(const PayingKey&) = delete;
  PayingKey& operator=(const PayingKey&) = delete;
  ~PayingKey();

  Bytes32 privkey{};
  Bytes33 pubkey{};
};

// The key given as hex for paying from `address`: exactly 64 hex digits
// (else std::invalid_argument `length_text`), 0 < key < n (else
// std::runtime_error "Invalid private key"), and its main-network address
// equal to `address` (else std::invalid_argument `mismatch_text`). No copy
// of the key outlives the call except the answer.
PayingKey CheckPayingKey(const std::string& address, const std::string& hex, const std::string& length_text,
                         const std::string& mismatch_text);

// Signs every input of `op.tx` with `key` against `op.script` and offers the
// transaction to the pool at the chain's tip height; answers the verdict.
Mempool::AddResult SignAndAdmitOperationTx(OperationTx& op, const PayingKey& key, const Blockchain& chain,
                                           Mempool& mempool);

// The prepared form's pairs, in order: "unsigned_tx_hex", "inputs" (one
// {"index","sighash_hex","prev_script_hex"} per input, each digest over
// `script`), "total_input", "total_output", "fee", "change" (bare base
// units). The caller appends its own pairs before writing the object.
std::vector<std::pair<std::string, std::string>> PreparedTxJSON(const Transaction& tx, uint64_t total_input,
                                                                uint64_t total_output, uint64_t fee,
                                                                uint64_t change, const Bytes& script);

}  // namespace murn
