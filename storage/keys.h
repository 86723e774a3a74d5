// Every key and value the node keeps in its three databases, built and read
// in this one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace murn::db {

// Database "blocks": "b:" + block hash hex -> the block's byte form.
inline constexpr std::string_view kBlockPrefix = "b:";
// Database "utxo": "u:" + txid hex + ":" + index -> EncodeUtxoValue.
inline constexpr std::string_view kUtxoPrefix = "u:";
// Database "index".
inline constexpr std::string_view kChainTipKey = "chain:tip";
inline constexpr std::string_view kChainHeightKey = "chain:height";
inline constexpr std::string_view kChainSupplyKey = "chain:supply";
inline constexpr std::string_view kHeightIndexPrefix = "idx:height:";
inline constexpr std::string_view kMinerCountPrefix = "miner:count:";
inline constexpr std::string_view kValidatorPaidThroughKey = "validator_paid_through";
inline constexpr std::string_view kCominePoolStateKey = "comine_pool_state";

std::string BlockKey(const Bytes32& hash);
std::string BlockKey(std::string_view hash_hex);
std::string UtxoKey(const Bytes32& txid, uint32_t index);
// "idx:" + hex + ":height" and "idx:" + hex + ":bits".
std::string BlockHeightKey(std::string_view hash_hex);
std::string BlockBitsKey(std::string_view hash_hex);
// "idx:height:" + decimal height -> hash hex of the block at that height.
std::string HeightIndexKey(uint64_t height);
// "miner:count:" + hex of a coinbase output script.
std::string MinerCountKey(const Bytes& script);

// Decimal text as stored: std::to_string, no sign, no leading zeros.
std::string FormatU64(uint64_t v);
// Strict reader: 1 to 20 ASCII digits and nothing else, within u64.
std::optional<uint64_t> ParseU64Strict(std::string_view text);
// Exactly 64 lowercase hex digits, the stored form of a hash.
bool IsHashHex(std::string_view text);

// "u:" value: u64 LE value, one byte of script length modulo 256, then the
// whole script (which may be longer than 255 bytes).
struct UtxoValue {
  uint64_t value = 0;
  Bytes script_pubkey;
};
std::string EncodeUtxoValue(uint64_t value, const Bytes& script_pubkey);
// Empty when the bytes are shorter than 9 or the length byte disagrees with
// the script that follows it.
std::optional<UtxoValue> DecodeUtxoValue(std::string_view bytes);

}  // namespace murn::db
