/*
 * Tests the block layer: the header's defaults and 80-byte form, block round trips and the inputs
 * that must fail, Merkle roots, concurrent root computation, and the pinned genesis block. The
 * shown offsets give a block as the 80-byte header, a 4-byte little-endian transaction count at
 * offset 80, then the transactions. Block::Deserialize answers the number of bytes it consumed
 * from the given offset, or 0 on failure, and leaves the target's height as it was.
 */
#include <gtest/gtest.h>

#include <thread>

#include "core/block.h"
#include "core/hash.h"
#include "core/hex.h"
#include "core/network_config.h"

namespace murn {
namespace {

// Builds a one-input, one-output transaction whose bytes depend on tag, so each tag gives its own
// transaction and txid.
Transaction Tx(uint8_t tag) {
  Transaction tx;
  TxInput in;
  in.prev_txid.fill(tag);
  tx.inputs.push_back(in);
  tx.outputs.push_back({tag, {0x51}});
  return tx;
}

// A Merkle parent: the double hash of the 64 bytes of a followed by b, which the root tests expect
// ComputeMerkleRoot to use.
Bytes32 Pair(const Bytes32& a, const Bytes32& b) {
  Bytes both;
  AppendBytes(both, a);
  AppendBytes(both, b);
  return Hash256d(both);
}

TEST(BlockHeader, DefaultsAndByteForm) {
  BlockHeader h;
  EXPECT_EQ(h.version, 1);
  EXPECT_EQ(h.bits, 0x1f00ffffu);
  EXPECT_EQ(h.nonce, 0u);
  EXPECT_GT(h.time, GENESIS_TIME);
  EXPECT_EQ(h.prev_hash, Bytes32{});

  h.prev_hash.fill(0xaa);
  h.merkle_root.fill(0xbb);
  h.time = 0x01020304;
  h.bits = 0x1d00ffff;
  h.nonce = 0xA1B2C3D4;
  Bytes b = h.Serialize();
  ASSERT_EQ(b.size(), 80u);
  // Bytes 76 to 79 hold the nonce least significant byte first, so 0xA1B2C3D4 reads d4c3b2a1; time
  // and then bits fill 68 to 75 the same way.
  EXPECT_EQ(BytesToHex(Bytes(b.begin() + 76, b.end())), "d4c3b2a1");
  EXPECT_EQ(BytesToHex(Bytes(b.begin() + 68, b.begin() + 76)), "04030201ffff001d");
  // After the 4-byte version, prev_hash starts at 4 and merkle_root at 4 + 32 = 36.
  EXPECT_EQ(b[4], 0xaa);
  EXPECT_EQ(b[36], 0xbb);
  EXPECT_EQ(h.GetHash(), Hash256d(b));
}

TEST(Block, RoundTripsAndKeepsTheTargetHeight) {
  Block empty;
  Bytes e = empty.Serialize();
  // An empty block is the 80-byte header plus the 4-byte count of zero.
  ASSERT_EQ(e.size(), 84u);
  Block target;
  target.height = 77;
  // Deserialize must replace this transaction list, yet leave height 77 alone because height is
  // not in the byte form.
  target.transactions.push_back(Tx(1));  // replaced by the decode
  EXPECT_EQ(Block::Deserialize(e, 0, target), 84u);
  EXPECT_TRUE(target.transactions.empty());
  EXPECT_EQ(target.height, 77u);
  EXPECT_EQ(target.header, empty.header);

  Block full;
  full.transactions = {Tx(1), Tx(2), Tx(3)};
  full.header.nonce = 5;
  full.height = 9;
  Bytes buf{0xee};
  AppendBytes(buf, full.Serialize());
  Block back;
  // Decoding starts past the 0xee prefix, so the answer is the bytes consumed, buf.size() - 1, not
  // an end position.
  EXPECT_EQ(Block::Deserialize(buf, 1, back), buf.size() - 1);
  EXPECT_EQ(back.height, 0u);
  EXPECT_EQ(back.header, full.header);
  ASSERT_EQ(back.transactions.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(back.transactions[i], full.transactions[i]);
  EXPECT_EQ(back.GetHash(), full.GetHash());
}

TEST(Block, TransactionCountLimit) {
  Block block;
  // 4,096 empty transactions, the most a block may carry, still decode.
  block.transactions.assign(4096, Transaction{});  // 10 bytes each
  Bytes b = block.Serialize();
  Block back;
  EXPECT_EQ(Block::Deserialize(b, 0, back), b.size());
  EXPECT_EQ(back.transactions.size(), 4096u);

  // 4,097 fails even with every transaction present.
  AppendBytes(b, Transaction{}.Serialize());
  // Overwrites the count field at offset 80.
  WriteU32LE(b.data() + 80, 4097);
  EXPECT_EQ(Block::Deserialize(b, 0, back), 0u);
  // A huge count in a short buffer fails without sizing anything for it.
  Bytes tiny = Block{}.Serialize();
  // Only 84 bytes exist, so a count of 0xFFFFFFFF must be refused before any room is reserved for
  // it.
  WriteU32LE(tiny.data() + 80, 0xFFFFFFFF);
  EXPECT_EQ(Block::Deserialize(tiny, 0, back), 0u);
}

TEST(Block, TruncationsFail) {
  Block block;
  block.transactions = {Tx(1), Tx(2)};
  Bytes b = block.Serialize();
  // The cuts fall inside the header, just after it with no count, inside the count, just after the
  // count with no transactions, and one byte short of the end.
  for (size_t cut : {size_t{0}, size_t{79}, size_t{80}, size_t{83}, size_t{84}, b.size() - 1}) {
    Block back;
    EXPECT_EQ(Block::Deserialize(Bytes(b.begin(), b.begin() + static_cast<long>(cut)), 0, back), 0u) << cut;
  }
  Block back;
  // An offset past the end of the buffer fails as well.
  EXPECT_EQ(Block::Deserialize(b, b.size() + 1, back), 0u);
}

TEST(Merkle, Roots) {
  EXPECT_EQ(ComputeMerkleRoot({}), Bytes32{});
  Transaction a = Tx(1), b = Tx(2), c = Tx(3);
  EXPECT_EQ(ComputeMerkleRoot({a}), a.GetTxID());
  EXPECT_EQ(ComputeMerkleRoot({a, b}), Pair(a.GetTxID(), b.GetTxID()));
  // With three leaves, the odd last one is paired with itself.
  Bytes32 abc = Pair(Pair(a.GetTxID(), b.GetTxID()), Pair(c.GetTxID(), c.GetTxID()));
  EXPECT_EQ(ComputeMerkleRoot({a, b, c}), abc);
  // The duplicated-last-entry mutation that block acceptance must refuse.
  EXPECT_EQ(ComputeMerkleRoot({a, b, c, c}), abc);
  EXPECT_NE(ComputeMerkleRoot({b, a, c}), abc);
}

TEST(Merkle, ConcurrentReadersOfOneBlock) {
  std::vector<Transaction> txs;
  for (uint8_t i = 0; i < 9; ++i) txs.push_back(Tx(i));
  // The expected root comes from a separate copy, so the eight threads are the first to work on
  // txs, all at once.
  std::vector<Transaction> fresh = txs;
  const Bytes32 expected = ComputeMerkleRoot(fresh);
  Bytes32 seen[8];
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back([&, t] { seen[t] = ComputeMerkleRoot(txs); });
  for (auto& th : threads) th.join();
  for (const auto& s : seen) EXPECT_EQ(s, expected);
}

TEST(Genesis, PinnedBlock) {
  Block g = CreateGenesisBlock();
  ASSERT_EQ(g.transactions.size(), 1u);
  const Transaction& cb = g.transactions[0];
  EXPECT_TRUE(cb.IsCoinbase());
  EXPECT_EQ(std::string(cb.inputs[0].script_sig.begin(), cb.inputs[0].script_sig.end()),
            "Murn - Proof of work for all.");
  EXPECT_EQ(std::string(cb.inputs[0].script_sig.begin(), cb.inputs[0].script_sig.end()), MainnetConfig().tagline);
  // 80 header bytes + 4 count bytes + this 89-byte coinbase give the 173-byte block checked below.
  EXPECT_EQ(cb.Serialize().size(), 89u);
  EXPECT_EQ(HashToHex(cb.GetTxID()), "ed5e60ab9b96fd55e9be539871a59e7378ae1bae9615d7fe87cf2bbf4d1dd203");
  EXPECT_EQ(g.header.merkle_root, cb.GetTxID());
  EXPECT_EQ(ComputeMerkleRoot(g.transactions), g.header.merkle_root);
  EXPECT_EQ(g.header.time, 1751328000u);
  EXPECT_EQ(g.header.bits, 0x1f00ffffu);
  EXPECT_EQ(g.header.nonce, 97009u);
  EXPECT_EQ(g.header.prev_hash, Bytes32{});
  EXPECT_EQ(g.height, 0u);
  Bytes bytes = g.Serialize();
  EXPECT_EQ(bytes.size(), 173u);
  EXPECT_EQ(HashToHex(g.GetHash()), "88b0b53fefe1de759d0656084dfcece89840e4d98914c9efb5a0213ce3f2983d");
  // Two calls must build identical bytes.
  EXPECT_EQ(CreateGenesisBlock().Serialize(), bytes) << "the same block every time";
}

}  // namespace
}  // namespace murn
