// The two fixed hash compositions every identity in the system rests on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.h"
#include "core/ripemd160.h"
#include "core/sha256.h"

namespace murn {

// SHA-256 of the SHA-256 digest.
Bytes32 Hash256d(const uint8_t* data, size_t len);
inline Bytes32 Hash256d(const Bytes& b) { return Hash256d(b.data(), b.size()); }
// RIPEMD-160 of the SHA-256 digest.
Bytes20 Hash160Compute(const uint8_t* data, size_t len);
inline Bytes20 Hash160Compute(const Bytes& b) { return Hash160Compute(b.data(), b.size()); }

}  // namespace murn
