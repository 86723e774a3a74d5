// The three-line plain key files read at start-up: "pool.key" and the plain
// form of "miner.key" (private key hex, compressed public key hex, address).
// Everything follows from line 1; lines 2 and 3 must agree with it.
#pragma once

#include <string>
#include <string_view>

#include "core/keys.h"

namespace murn::cli {

enum class PlainKeyFault {
  None,
  // Fewer than three lines, or line 1 / line 2 not exactly 64 / 66 hex
  // digits, or a private key out of range.
  Malformed,
  // Line 2 is not the key's public key, or line 3 is not its address.
  Mismatch,
};

// Reads the text into `out` (private key, derived public key, address of
// line 3, main-network flag, no payout script). A CR before LF belongs to
// the line end. `out` is only written when the answer is None.
PlainKeyFault ParsePlainKeyText(std::string_view text, RealKeyPair& out);

enum class PoolKeyLoad { Absent, Loaded, Refused };

// "<datadir>/pool.key" read into `out` when it exists.
PoolKeyLoad LoadPoolKey(const std::string& path, RealKeyPair& out);

inline constexpr char POOL_KEY_FATAL[] = "\n  [FATAL] pool.key is malformed or does not match its private key\n";

}  // namespace murn::cli
