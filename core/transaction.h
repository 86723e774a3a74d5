// Transaction record, its byte form, its id and its context-free checks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"

namespace murn {

// prev_index of a null previous output (with an all-zero prev_txid).
inline constexpr uint32_t NULL_PREV_INDEX = 0xFFFFFFFF;
// Counts and unlocking-script lengths travel in one byte each.
inline constexpr size_t MAX_TX_INPUTS = 255;
inline constexpr size_t MAX_TX_OUTPUTS = 255;
inline constexpr size_t MAX_SCRIPT_SIG_SIZE = 255;
// Longest locking script IsValid lets through.
inline constexpr size_t MAX_OUTPUT_SCRIPT_SIZE = 10'000;

struct TxInput {
  Bytes32 prev_txid{};
  uint32_t prev_index = 0;
  Bytes script_sig;
  uint32_t sequence = 0xFFFFFFFF;

  bool IsNullPrevout() const;
  bool operator==(const TxInput&) const = default;
};

struct TxOutput {
  uint64_t value = 0;
  Bytes script_pubkey;

  bool operator==(const TxOutput&) const = default;
};

class Transaction {
 public:
  int32_t version = 1;
  std::vector<TxInput> inputs;
  std::vector<TxOutput> outputs;
  uint32_t locktime = 0;

  Transaction() = default;
  // A copy carries the cached id only when the source had finished
  // publishing it.
  Transaction(const Transaction& other);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(const Transaction& other);
  Transaction& operator=(Transaction&& other) noexcept;

  // Throws std::length_error rather than write a truncated count or length.
  Bytes Serialize() const;
  // Reads one transaction at `offset`; answers the bytes used, or 0 when the
  // bytes do not hold a whole transaction (the target is then partly
  // overwritten). Clears the target's id cache. Never throws on content.
  static size_t Deserialize(const uint8_t* data, size_t size, size_t offset, Transaction& tx);
  static size_t Deserialize(const Bytes& data, size_t offset, Transaction& tx) {
    return Deserialize(data.data(), data.size(), offset, tx);
  }

  // Hash256d of Serialize(), computed once. Safe to call from many threads
  // on one shared transaction.
  Bytes32 GetTxID() const;
  // For builders that change fields after the id was taken.
  void InvalidateTxID();

  bool IsCoinbase() const;
  // Sum of the output values, or MAX_SUPPLY_UNITS + 1 once a value or the
  // running sum passes MAX_SUPPLY_UNITS.
  uint64_t TotalOutput() const;
  bool IsValid() const;

  // Coinbase paying each (script, amount) pair with a non-zero amount and a
  // non-empty script, `text` as the unlocking script. Throws
  // std::length_error past the 255-element limits.
  static Transaction CreateProportionalCoinbase(const std::vector<std::pair<Bytes, uint64_t>>& outputs,
                                                const std::string& text);

  // Field equality; the id cache does not take part.
  bool operator==(const Transaction& other) const;

 private:
  void CopyCacheFrom(const Transaction& other);

  // Ready flag, published with release after cached_txid is written.
  mutable std::atomic<bool> txid_cached{false};
  // Taken by the one thread allowed to write cached_txid.
  mutable std::atomic<bool> txid_writer_{false};
  mutable Bytes32 cached_txid{};
};

// Text name of an outpoint: the id's hex, ":" and the decimal index.
std::string UTXOKey(const Bytes32& txid, uint32_t index);

}  // namespace murn
