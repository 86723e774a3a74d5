// The three-line plain key files read at start-up: "pool.key" and the plain
// form of "miner.key" (private key hex, compressed public key hex, address).
// Everything follows from line 1; lines 2 and 3 must agree with it.
#pragma once

#include <string>
#include <string_view>

#include "core/key_text.h"
#include "core/keys.h"

namespace murn::cli {

using murn::ParsePlainKeyText;
using murn::PlainKeyFault;

enum class PoolKeyLoad { Absent, Loaded, Refused };

// "<datadir>/pool.key" read into `out` when it exists.
PoolKeyLoad LoadPoolKey(const std::string& path, RealKeyPair& out);

inline constexpr char POOL_KEY_FATAL[] = "\n  [FATAL] pool.key is malformed or does not match its private key\n";

}  // namespace murn::cli
