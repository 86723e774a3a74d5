// Protocol constants, the same on every network (amounts in base units).
// Everything here is a compile-time constant, so no static object depends on
// another's construction order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/base58.h"  // BASE58_ALPHABET
#include "core/u256.h"    // FE_N, the secp256k1 group order

namespace murn {

inline constexpr uint64_t MURN_UNITS = 100'000'000;
inline constexpr uint64_t MAX_SUPPLY = 21'000'000;
inline constexpr uint64_t MAX_SUPPLY_UNITS = 2'100'000'000'000'000;
inline constexpr uint64_t BLOCK_REWARD_UNITS = 190'258'751;
inline constexpr uint64_t BLOCKS_PER_YEAR = 525'600;
inline constexpr uint64_t ANNUAL_EMISSION = 1'000'000;

// Built-in addresses, the same on all networks. Each is Base58Check with
// version 0x32 over the first 20 bytes of SHA-256 of a fixed text ("murn vault",
// "murn pool", "murn endorsement pool", "murn token issuer"), so no one holds
// a key for any of them.
inline constexpr char VAULT_ADDRESS[] = "MAtfRyoyDcKX7UXNgrVUf3fUxB6g9ZA2Bi";
inline constexpr char POOL_ADDRESS[] = "M9PnT7HsQbDuCxzU7MprrFwKSsHjiJ1126";
inline constexpr char ENDORSEMENT_POOL_ADDRESS[] = "MJTqsiFbD7Ah2y94s2LxGHqhgr5m8eczDW";
inline constexpr char OWNER_ADDRESS[] = "MX7XSfrPJtSWbEhr2qXky7oV7RnzTpWTfT";

// First characters of every token-operation payload.
inline constexpr char TOKEN_OP_RETURN_PREFIX[] = "MURN_TOKEN|";
// Longest encoded token-operation text a queued operation may have.
inline constexpr size_t MAX_TOKEN_OP_TEXT = 251;

static_assert(BLOCK_REWARD_UNITS * BLOCKS_PER_YEAR == 99'999'999'525'600);
static_assert(MAX_SUPPLY * MURN_UNITS == MAX_SUPPLY_UNITS);
static_assert(sizeof(TOKEN_OP_RETURN_PREFIX) - 1 == 11);

}  // namespace murn
