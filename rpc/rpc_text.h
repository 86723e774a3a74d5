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
// Confirmations of an output created at `height` with the tip at `tip`.
inline uint64_t Confirmations(uint64_t tip, uint64_t height) { return tip >= height ? tip - height + 1 : 0; }
// [{"txid","vout"}...] of every input, null inputs included.
std::string VinArray(const Transaction& tx);
// [{"n","value","address"}...]; "" for a script that is not P2PKH.
std::string VoutArray(const Transaction& tx);

// Errors quote a parameter only up to this length; a longer one, such as a
// private key pasted into the wrong slot, is named by its slot alone.
inline constexpr size_t MAX_ECHOED_PARAM = 40;
inline bool MayEcho(const std::string& text) { return text.size() <= MAX_ECHOED_PARAM; }
// "<slot>: <text>" when the text may be quoted, else just the slot's words.
std::string WithParam(const std::string& slot, const std::string& text);
// A parameter as an answer names it back: the text when it may be quoted,
// else empty.
inline std::string Echoed(const std::string& text) { return MayEcho(text) ? text : std::string(); }

}  // namespace murn
