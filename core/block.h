// Block header and block records, their byte form, the Merkle root and the
// genesis block shared by every network.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/bytes.h"
#include "core/transaction.h"

namespace murn {

inline constexpr size_t BLOCK_HEADER_SIZE = 80;
// Most transactions a block may declare; a larger count fails decoding.
inline constexpr uint32_t MAX_BLOCK_TRANSACTIONS = 4096;

inline constexpr uint32_t GENESIS_TIME = 1751328000;  // 2025-07-01 00:00:00 UTC
inline constexpr uint32_t GENESIS_BITS = 0x1f00ffff;
inline constexpr uint32_t GENESIS_NONCE = 97009;  // stored, not searched: it misses its own target

struct BlockHeader {
  int32_t version = 1;
  Bytes32 prev_hash{};
  Bytes32 merkle_root{};
  uint32_t time = 0;  // seconds since 1970, low 32 bits
  uint32_t bits = GENESIS_BITS;
  uint32_t nonce = 0;

  // Version 1, zero hashes, the current time, bits 0x1f00ffff, nonce 0.
  BlockHeader();

  Bytes Serialize() const;
  void SerializeTo(uint8_t out[BLOCK_HEADER_SIZE]) const;
  // The block id: Hash256d of the 80 header bytes (not the proof-of-work hash).
  Bytes32 GetHash() const;
  bool operator==(const BlockHeader&) const = default;
};

struct Block {
  BlockHeader header;
  std::vector<Transaction> transactions;  // the first is the coinbase
  // Not part of the byte form; set by the chain and by the start-up replay.
  uint64_t height = 0;

  // Header, transaction count (u32), transactions back to back.
  Bytes Serialize() const;
  // Reads one block at `offset` into `block`; answers the bytes used or 0.
  // Refuses a count above MAX_BLOCK_TRANSACTIONS before reading any
  // transaction, and leaves `height` as it was. Never throws on content.
  static size_t Deserialize(const uint8_t* data, size_t size, size_t offset, Block& block);
  static size_t Deserialize(const Bytes& data, size_t offset, Block& block) {
    return Deserialize(data.data(), data.size(), offset, block);
  }
  Bytes32 GetHash() const { return header.GetHash(); }
};

// Pairwise Hash256d over the transaction ids, the last entry of an odd level
// paired with itself; 32 zero bytes for no transactions. Fills the
// transactions' id caches (safe under concurrent readers).
Bytes32 ComputeMerkleRoot(const std::vector<Transaction>& transactions);

// The one genesis block of every network, height 0.
Block CreateGenesisBlock();

}  // namespace murn
