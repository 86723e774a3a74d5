/*
 * Writes headers and blocks to bytes and reads blocks back from untrusted bytes, hashes headers,
 * builds the Merkle root over transaction ids and builds the genesis block. The 80 header bytes
 * feed both the block id and the block's encoding, and each transaction is decoded at an absolute
 * position in the same buffer.
 */
#include "core/block.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "core/hash.h"
#include "core/network_config.h"

namespace murn {

namespace {

// The main network's tagline is the genesis coinbase's unlocking script on
// every network.
constexpr std::string_view GENESIS_COINBASE_TEXT = MAINNET_TAGLINE;

}  // namespace

// The clock's seconds are cut to their low 32 bits; CreateGenesisBlock overwrites this time
// anyway.
BlockHeader::BlockHeader()
    : time(static_cast<uint32_t>(
          std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
              .count())) {}

// Fixed layout: version at 0, prev_hash at 4, merkle_root at 36, then time, bits and nonce at 68,
// 72 and 76, ending exactly at 80.
void BlockHeader::SerializeTo(uint8_t out[BLOCK_HEADER_SIZE]) const {
  WriteU32LE(out, static_cast<uint32_t>(version));
  std::copy(prev_hash.begin(), prev_hash.end(), out + 4);
  std::copy(merkle_root.begin(), merkle_root.end(), out + 36);
  WriteU32LE(out + 68, time);
  WriteU32LE(out + 72, bits);
  WriteU32LE(out + 76, nonce);
}

Bytes BlockHeader::Serialize() const {
  Bytes b(BLOCK_HEADER_SIZE);
  SerializeTo(b.data());
  return b;
}

// Hashes a stack copy of the header, so no vector is allocated as it would be with Serialize.
Bytes32 BlockHeader::GetHash() const {
  uint8_t raw[BLOCK_HEADER_SIZE];
  SerializeTo(raw);
  return Hash256d(raw, sizeof raw);
}

Bytes Block::Serialize() const {
  Bytes b = header.Serialize();
  AppendU32LE(b, static_cast<uint32_t>(transactions.size()));
  for (const auto& tx : transactions) AppendBytes(b, tx.Serialize());
  return b;
}

size_t Block::Deserialize(const uint8_t* data, size_t size, size_t offset, Block& block) {
  if (offset > size) return 0;
  ByteReader r(data, size, offset);
  BlockHeader& h = block.header;
  uint32_t version = 0;
  // One length check covers all six header reads, so their results need no testing; a later
  // failure can leave block.header already overwritten.
  if (!r.Has(BLOCK_HEADER_SIZE)) return 0;
  r.ReadU32LE(version);
  h.version = static_cast<int32_t>(version);
  r.ReadArray(h.prev_hash);
  r.ReadArray(h.merkle_root);
  r.ReadU32LE(h.time);
  r.ReadU32LE(h.bits);
  r.ReadU32LE(h.nonce);

  uint32_t count = 0;
  if (!r.ReadU32LE(count) || count > MAX_BLOCK_TRANSACTIONS) return 0;
  block.transactions.clear();
  // Every transaction takes at least 10 bytes, so what is left bounds what
  // the count may make us reserve.
  block.transactions.reserve(std::min<size_t>(count, r.Remaining() / 10));
  size_t pos = r.Position();
  for (uint32_t i = 0; i < count; ++i) {
    Transaction tx;
    size_t used = Transaction::Deserialize(data, size, pos, tx);
    if (used == 0) return 0;
    pos += used;
    block.transactions.push_back(std::move(tx));
  }
  // Transaction offsets are absolute within data, so the bytes used are the end position minus the
  // start.
  return pos - offset;
}

Bytes32 ComputeMerkleRoot(const std::vector<Transaction>& transactions) {
  if (transactions.empty()) return Bytes32{};
  std::vector<Bytes32> level;
  // One spare slot, so padding an odd first level never reallocates.
  level.reserve(transactions.size() + 1);
  for (const auto& tx : transactions) level.push_back(tx.GetTxID());
  uint8_t pair[64];
  while (level.size() > 1) {
    // With ids a, b, c the level becomes a, b, c, c, then H(ab), H(cc), then the single root
    // H(H(ab) H(cc)).
    if (level.size() % 2) level.push_back(level.back());
    for (size_t i = 0; i < level.size() / 2; ++i) {
      std::copy(level[2 * i].begin(), level[2 * i].end(), pair);
      std::copy(level[2 * i + 1].begin(), level[2 * i + 1].end(), pair + 32);
      // Writing slot i in place never overtakes the reads, which for the next pair start at 2i+2.
      level[i] = Hash256d(pair, sizeof pair);
    }
    level.resize(level.size() / 2);
  }
  return level[0];
}

Block CreateGenesisBlock() {
  Transaction coinbase;
  TxInput in;
  in.prev_index = NULL_PREV_INDEX;
  in.script_sig.assign(GENESIS_COINBASE_TEXT.begin(), GENESIS_COINBASE_TEXT.end());
  in.sequence = 0xFFFFFFFF;
  coinbase.inputs.push_back(std::move(in));
  coinbase.outputs.push_back(TxOutput{0, {}});

  Block genesis;
  genesis.transactions.push_back(std::move(coinbase));
  genesis.header.version = 1;
  genesis.header.prev_hash = Bytes32{};
  // For a single transaction ComputeMerkleRoot answers that transaction's id unchanged, so the id
  // is the root.
  genesis.header.merkle_root = genesis.transactions[0].GetTxID();
  genesis.header.time = GENESIS_TIME;
  genesis.header.bits = GENESIS_BITS;
  genesis.header.nonce = GENESIS_NONCE;
  genesis.height = 0;
  return genesis;
}

}  // namespace murn
