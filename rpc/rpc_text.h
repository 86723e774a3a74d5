// Texts the chain-facing method families share: hashes, coin amounts and
// the inputs and outputs of a transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"
#include "core/transaction.h"

namespace murn {

class Blockchain;
class Mempool;
class RpcServer;

// The node's chain; std::runtime_error "Chain not ready" without one.
const Blockchain& ChainOf(const RpcServer* rpc);
// The node's pool; std::runtime_error "Mempool not ready" without one.
Mempool& PoolOf(const RpcServer* rpc);
// 64 lowercase hex digits in stored order, as a JSON string.
std::string QuotedHash(const Bytes32& hash);
// Base units as coins with 8 decimals.
std::string CoinsText(uint64_t units);
std::string SignedCoinsText(int64_t units);
// The refusal of a fee above what one block can pay out (MAX_BLOCK_FEE_UNITS).
std::string FeeTooHighText();
// A number as a 32-bit strtoul reads it in base 10: leading white space and
// a sign, text after the digits ignored, a negative number wrapped. "stoul"
// as std::invalid_argument without digits and as std::out_of_range for a
// magnitude past 32 bits.
uint32_t ReadStoul32(const std::string& text);
// Confirmations of an output created at `height` with the tip at `tip`.
inline uint64_t Confirmations(uint64_t tip, uint64_t height) { return tip >= height ? tip - height + 1 : 0; }
// [{"txid","vout"}...] of every input, null inputs included.
std::string VinArray(const Transaction& tx);
// [{"n","value","address"}...]; "" for a script that is not P2PKH.
std::string VoutArray(const Transaction& tx);

// A height parameter read as std::stoull reads base 10 (leading blanks, a
// sign, text after the digits ignored); empty when no digits read or the
// value is out of range.
std::optional<uint64_t> ReadHeightText(const std::string& text);
// An int parameter read as std::stoi reads it; `fallback` when it cannot.
int ReadIntOr(const std::string& text, int fallback);

}  // namespace murn
