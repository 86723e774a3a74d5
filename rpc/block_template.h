// The pure parts of a block template for outside miners: the coinbase
// payments and the target text of compact bits.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"

namespace murn {

inline constexpr uint64_t TEMPLATE_VAULT_INTERVAL = 100;

// (locking script, amount) in output order; an empty script stands for an
// address that does not decode.
using TemplatePairs = std::vector<std::pair<Bytes, uint64_t>>;

// The payments of a template at `height` on top of `issued` with pool fees
// `fees`. The reward is the subsidy (less near the cap); every hundredth
// block pays the vault alone; otherwise half to the miner, a fifth to the
// pool, a fifth plus the fees to the vault and the rest to the endorsement
// pool, the shares of scripts that are empty going to the vault. Fees are
// claimed only up to CoinbaseLimit; at the cap the fees alone are paid.
TemplatePairs BlockTemplatePairs(uint64_t height, uint64_t issued, uint64_t fees, const Bytes& miner,
                                 const Bytes& pool, const Bytes& vault, const Bytes& endorsement);

// 64 lowercase hex digits of the 32-byte big-endian target whose bytes
// 32 − E to 34 − E hold the 24-bit mantissa M (E = bits >> 24); 64 zeros
// when E lies outside 3..32 or M is 0.
std::string TargetText(uint32_t bits);

// A submitted block's hex as the standard string-to-int conversion reads
// each pair (white space and a sign allowed, the low eight bits kept); a
// last odd character is ignored. Throws std::invalid_argument "stoi" for a
// pair without a hex digit.
Bytes DecodeSubmittedHex(const std::string& hex);

}  // namespace murn
