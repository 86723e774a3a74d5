/*
 * Works out the parts of an outside miner's block template that depend only on their arguments:
 * the coinbase payments, the hex target of compact bits and the bytes of a submitted block's hex.
 */
#include "rpc/block_template.h"

#include <algorithm>

#include "chain/blockchain.h"
#include "core/constants.h"
#include "core/hex.h"

namespace murn {

TemplatePairs BlockTemplatePairs(uint64_t height, uint64_t issued, uint64_t fees, const Bytes& miner,
                                 const Bytes& pool, const Bytes& vault, const Bytes& endorsement) {
  const uint64_t limit = CoinbaseLimit(issued, fees);
  // The subsidy, cut to what is left under MAX_SUPPLY_UNITS; an `issued` at or over the cap gives
  // 0.
  const uint64_t reward = std::min(BLOCK_REWARD_UNITS, MAX_SUPPLY_UNITS - std::min(issued, MAX_SUPPLY_UNITS));
  // The chain refuses a coinbase above the limit, so fees past it stay
  // unclaimed.
  const uint64_t claimed = std::min(fees, limit - reward);
  // Heights 0, 100, 200 and so on pay the whole amount to the vault.
  if (height % TEMPLATE_VAULT_INTERVAL == 0) return {{vault, reward + claimed}};

  const uint64_t to_miner = reward * 50 / 100;
  const uint64_t to_pool = reward * 20 / 100;
  // Rounding leftovers land in `rest`: a reward of 1003 gives 501 to the miner, 200 to the pool,
  // 200 plus the fees to the vault and 102 to the endorsement.
  const uint64_t rest = reward - to_miner - 2 * to_pool;
  uint64_t to_vault = to_pool + claimed;
  TemplatePairs pairs{{miner, to_miner}};
  if (pool.empty()) {
    to_vault += to_pool;
  } else {
    pairs.emplace_back(pool, to_pool);
  }
  if (endorsement.empty()) to_vault += rest;
  pairs.emplace_back(vault, to_vault);
  // A zero rest adds no output.
  if (!endorsement.empty() && rest != 0) pairs.emplace_back(endorsement, rest);
  return pairs;
}

std::string TargetText(uint32_t bits) {
  Bytes32 target{};
  const uint32_t exponent = bits >> 24;
  const uint32_t mantissa = bits & 0xFFFFFF;
  if (exponent >= 3 && exponent <= 32 && mantissa != 0) {
    // With bits 0x1d00ffff, E is 29, so bytes 3, 4 and 5 become 00, ff and ff.
    target[32 - exponent] = static_cast<uint8_t>(mantissa >> 16);
    target[33 - exponent] = static_cast<uint8_t>(mantissa >> 8);
    target[34 - exponent] = static_cast<uint8_t>(mantissa);
  }
  return HashToHex(target);
}

Bytes DecodeSubmittedHex(const std::string& hex) {
  Bytes bytes;
  bytes.reserve(hex.size() / 2);
  // The loop needs two characters left, so "abc" yields only 0xab.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16) & 0xFF));
  }
  return bytes;
}

}  // namespace murn
