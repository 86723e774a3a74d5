/*
 * Tests MurnDB, which keeps blocks, UTXOs and a block and chain index in three key-value stores
 * under one folder. WriteChainTip moves the tip, stored as chain:tip, chain:height and
 * chain:supply, only when the block's bytes are stored and the index has an entry for that hash at
 * that height. So the tests commit in order: block bytes, UTXO changes, block index, then tip. A
 * second fixture wraps each LevelDB store in kit::FaultyStore so writes can be refused or reads
 * made to throw. It checks that a refused write returns false and that earlier values stay
 * readable.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/hex.h"
#include "kit/faulty_store.h"
#include "kit/scratch_dir.h"
#include "kit/storage_blocks.h"
#include "storage/keys.h"
#include "storage/leveldb_store.h"
#include "storage/murn_db.h"

namespace murn::db {
namespace {

// Gives each test a distinct, recognizable 32-byte value, such as 0x5c in all 32 bytes.
Bytes32 Filled(uint8_t b) {
  Bytes32 h;
  h.fill(b);
  return h;
}

// Writes the entries the tip guard looks for, as the commit order does.
void StoreGuardEntries(MurnDB& db, const Bytes32& hash, uint64_t height) {
  // An ASSERT in a void helper returns only from the helper, not from the calling test, though the
  // failure is still recorded.
  ASSERT_TRUE(db.StoreBlockBytes(hash, Bytes{1, 2, 3}));
  // The height here must equal the height later passed to WriteChainTip, or the guard refuses the
  // tip.
  ASSERT_TRUE(db.WriteBlockIndex(HashToHex(hash), height, 0x207fffff));
}

// Members start in declaration order, so the scratch folder exists before MurnDB opens its stores
// under dir_/db.
class MurnDBTest : public ::testing::Test {
 protected:
  kit::ScratchDir dir_{"murn-db"};
  MurnDB db_{dir_ / "db"};
};

TEST_F(MurnDBTest, OpensThreeStoresBelowTheFolder) {
  // Each store reports its own subfolder, and the CURRENT file checked below is the LevelDB marker
  // of a store created on disk.
  EXPECT_EQ(db_.blocks_->GetPath(), dir_ / "db/blocks");
  EXPECT_EQ(db_.utxo_->GetPath(), dir_ / "db/utxo");
  EXPECT_EQ(db_.index_->GetPath(), dir_ / "db/index");
  for (const char* d : {"db/blocks", "db/utxo", "db/index"}) {
    EXPECT_TRUE(std::filesystem::exists(dir_ / d + "/CURRENT")) << d;
  }
  // A second node on the same data directory fails to open, as at start-up.
  EXPECT_THROW(MurnDB(dir_ / "db"), std::runtime_error);
}

// Walks the guard case by case: no block and no index entry, block only, then an index entry at
// height 5 naming another hash. None of these writes any chain: key. Once both parts match, the
// tip round-trips with height and supply kept as decimal text.
TEST_F(MurnDBTest, ChainTipRoundTripBehindTheGuard) {
  EXPECT_EQ(db_.ReadChainTip(), std::nullopt);
  Bytes32 h = Filled(0x5c);
  EXPECT_FALSE(db_.WriteChainTip(h, 5, 951293755)) << "no block, no index entry";
  ASSERT_TRUE(db_.StoreBlockBytes(h, Bytes{9}));
  EXPECT_FALSE(db_.WriteChainTip(h, 5, 951293755)) << "no index entry";
  ASSERT_TRUE(db_.WriteBlockIndex(HashToHex(Filled(0x11)), 5, 1));
  EXPECT_FALSE(db_.WriteChainTip(h, 5, 951293755)) << "index names another block";
  // A refused tip leaves no partial chain:tip record behind.
  EXPECT_FALSE(db_.index_->Has("chain:tip"));

  ASSERT_TRUE(db_.WriteBlockIndex(HashToHex(h), 5, 1));
  ASSERT_TRUE(db_.WriteChainTip(h, 5, 951293755));
  auto tip = db_.ReadChainTip();
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->tip_hex, HashToHex(h));
  EXPECT_EQ(tip->height, 5u);
  EXPECT_EQ(tip->supply, 951293755u);
  // The decimal text under these keys is what DamagedTipThrows overwrites with bad values.
  EXPECT_EQ(db_.index_->Get("chain:height"), "5");
  EXPECT_EQ(db_.index_->Get("chain:supply"), "951293755");

  // A block without its index entry does not move the tip back or forward.
  Bytes32 other = Filled(0x77);
  ASSERT_TRUE(db_.StoreBlockBytes(other, Bytes{1}));
  // Height 6 has no index entry for other, so the tip stays at h even though other's bytes exist.
  EXPECT_FALSE(db_.WriteChainTip(other, 6, 1));
  EXPECT_EQ(db_.ReadChainTip()->tip_hex, HashToHex(h));
}

// Plants unreadable text under one tip key at a time and expects a throw rather than a partial or
// zero tip. Only when all three keys are absent does ReadChainTip return nullopt.
TEST_F(MurnDBTest, DamagedTipThrows) {
  Bytes32 h = Filled(0x01);
  StoreGuardEntries(db_, h, 3);
  ASSERT_TRUE(db_.WriteChainTip(h, 3, 100));
  // Non-digits, a sign, a leading space, trailing text, 2^64 (which overflows uint64_t) and the
  // empty string are all refused. So the height parse does not skip spaces, stop at trailing text
  // or wrap on overflow.
  for (const char* bad : {"abc", "-1", " 5", "5x", "18446744073709551616", ""}) {
    ASSERT_TRUE(db_.index_->Put("chain:height", bad));
    try {
      db_.ReadChainTip();
      ADD_FAILURE() << "height '" << bad << "' was read";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Stored chain tip is unreadable");
    }
  }
  ASSERT_TRUE(db_.index_->Put("chain:height", "3"));
  // Exponent notation is refused as well, so supply is read as strictly as height.
  ASSERT_TRUE(db_.index_->Put("chain:supply", "1e9"));
  EXPECT_THROW(db_.ReadChainTip(), std::runtime_error);
  ASSERT_TRUE(db_.index_->Put("chain:supply", "100"));
  // Sixty-four 'A' characters are refused, while the HashToHex text of h put back next is read.
  ASSERT_TRUE(db_.index_->Put("chain:tip", std::string(64, 'A')));
  EXPECT_THROW(db_.ReadChainTip(), std::runtime_error);
  ASSERT_TRUE(db_.index_->Put("chain:tip", HashToHex(h)));
  EXPECT_TRUE(db_.ReadChainTip());

  // Each key missing on its own, and a lone "chain:tip".
  for (const char* gone : {"chain:tip", "chain:height", "chain:supply"}) {
    // Keeps the value so that each round can restore the key before the next one deletes another.
    auto saved = db_.index_->Get(gone);
    ASSERT_TRUE(db_.index_->Delete(gone));
    EXPECT_THROW(db_.ReadChainTip(), std::runtime_error) << gone;
    ASSERT_TRUE(db_.index_->Put(gone, *saved));
  }
  // A lone chain:tip is a half-present record and still throws. nullopt is kept for the case where
  // all three keys are missing.
  ASSERT_TRUE(db_.index_->Delete("chain:height"));
  ASSERT_TRUE(db_.index_->Delete("chain:supply"));
  EXPECT_THROW(db_.ReadChainTip(), std::runtime_error);
  ASSERT_TRUE(db_.index_->Delete("chain:tip"));
  EXPECT_EQ(db_.ReadChainTip(), std::nullopt);
}

// The index is kept both ways: idx:height:N gives the hash, and idx:<hex>:height and
// idx:<hex>:bits give decimal text. For example, 0x207fffff is stored as 545259519.
TEST_F(MurnDBTest, BlockIndexEntries) {
  std::string hex = HashToHex(Filled(0xee));
  ASSERT_TRUE(db_.WriteBlockIndex(hex, 0, 0x207fffff));
  EXPECT_EQ(db_.index_->Get("idx:height:0"), hex);
  EXPECT_EQ(db_.index_->Get("idx:" + hex + ":height"), "0");
  EXPECT_EQ(db_.index_->Get("idx:" + hex + ":bits"), "545259519");
  EXPECT_EQ(db_.ReadHashAtHeight(0), hex);
  EXPECT_EQ(db_.ReadHashAtHeight(1), std::nullopt);
  // ReadHashAtHeight checks the stored text: a value that is not hash text yields nullopt, not the
  // raw string.
  ASSERT_TRUE(db_.index_->Put("idx:height:1", "not a hash"));
  EXPECT_EQ(db_.ReadHashAtHeight(1), std::nullopt);
}

TEST_F(MurnDBTest, BlocksAndUtxoChanges) {
  kit::BlockChanges c = kit::MakeStorageBlock(Bytes32{}, 7, 300);
  const Bytes32 hash = c.block.header.GetHash();
  EXPECT_EQ(db_.ReadBlock(hash), std::nullopt);
  ASSERT_TRUE(db_.StoreBlock(c.block));
  auto bytes = db_.ReadBlock(hash);
  ASSERT_TRUE(bytes);
  Block back;
  // Deserialize returns the number of bytes it consumed, so equality with size shows that nothing
  // trails the block.
  ASSERT_EQ(Block::Deserialize(*bytes, 0, back), bytes->size());
  EXPECT_EQ(back.header.GetHash(), hash);
  EXPECT_EQ(back.transactions.size(), 2u);

  Bytes32 old_tx{};
  old_tx[0] = 0x10;
  ASSERT_TRUE(db_.utxo_->Put(UtxoKey(old_tx, 1), "old"));
  const UTXO& twice = c.created[5];  // created and spent by the same block
  SpentList spent = {{old_tx, 1}, {twice.txid, twice.vout}};
  // One spend names an output stored earlier, and the other names an output created in this same
  // call. Both end absent, so a spend outweighs a creation within one change set.
  ASSERT_TRUE(db_.StoreUtxoChanges(c.created, spent));
  EXPECT_FALSE(db_.utxo_->Has(UtxoKey(old_tx, 1)));
  EXPECT_FALSE(db_.utxo_->Has(UtxoKey(twice.txid, twice.vout)));
  size_t stored = 0;
  // Every u: record must decode. The count is one short of created because twice was spent.
  db_.utxo_->Iterate("u:", [&](const std::string& key, const std::string& value) {
    auto v = DecodeUtxoValue(value);
    EXPECT_TRUE(v) << key;
    ++stored;
    return true;
  });
  EXPECT_EQ(stored, c.created.size() - 1);
  const UTXO& u = c.created.back();
  // The last created output is compared field by field to show that value and script survive
  // encoding.
  auto kept = DecodeUtxoValue(*db_.utxo_->Get(UtxoKey(u.txid, u.vout)));
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->value, u.value);
  EXPECT_EQ(kept->script_pubkey, u.script_pubkey);
}

// Three fault-injecting wrappers over real stores.
class MurnDBFaultTest : public ::testing::Test {
 protected:
  // Wraps a LevelDBStore in each subfolder with a FaultyStore and keeps a raw pointer for arming
  // faults. Ownership passes to MurnDB, so the pointers are valid only while db_ lives.
  MurnDBFaultTest() {
    auto wrap = [&](const char* name, kit::FaultyStore*& out) {
      std::filesystem::create_directories(dir_ / name);
      auto f = std::make_unique<kit::FaultyStore>(std::make_unique<LevelDBStore>(dir_ / name));
      out = f.get();
      return f;
    };
    db_ = std::make_unique<MurnDB>(wrap("blocks", blocks_), wrap("utxo", utxo_), wrap("index", index_));
  }

  // The commit order: each step only after the one before succeeded.
  bool Commit(const Bytes32& hash, uint64_t height, uint64_t supply) {
    // Short-circuit && stops at the first refused step, so no later record is written after a
    // failure. The block's bytes are the height as one byte, and its one UTXO is output 0 under
    // the block hash.
    return db_->StoreBlockBytes(hash, Bytes{static_cast<uint8_t>(height)}) &&
           db_->StoreUtxoChanges({UTXO{hash, 0, height, {}, height}}, {}) &&
           db_->WriteBlockIndex(HashToHex(hash), height, 1) && db_->WriteChainTip(hash, height, supply);
  }

  kit::ScratchDir dir_{"murn-db"};
  // Non-owning pointers into wrappers that db_ owns, used only to arm and heal faults.
  kit::FaultyStore* blocks_ = nullptr;
  kit::FaultyStore* utxo_ = nullptr;
  kit::FaultyStore* index_ = nullptr;
  std::unique_ptr<MurnDB> db_;
};

// Refuses one store at a time and checks that each write returns false. Earlier state stays: no
// bytes for b, a:0 still unspent, height 0 still naming a, and the tip at a with supply 10.
TEST_F(MurnDBFaultTest, EachTypedWriteReportsARefusalAndKeepsOldValues) {
  Bytes32 a = Filled(0xa1), b = Filled(0xb2);
  ASSERT_TRUE(Commit(a, 0, 10));

  // FailFromCall(1) refuses from the first counted call onward until Heal.
  blocks_->FailFromCall(1);
  EXPECT_FALSE(db_->StoreBlockBytes(b, Bytes{7}));
  EXPECT_EQ(db_->ReadBlock(b), std::nullopt);
  blocks_->Heal();

  utxo_->FailFromCall(1);
  // Neither the new b:0 nor the removal of a:0 lands.
  EXPECT_FALSE(db_->StoreUtxoChanges({UTXO{b, 0, 1, {}, 1}}, {{a, 0}}));
  EXPECT_TRUE(utxo_->Has(UtxoKey(a, 0)));
  EXPECT_FALSE(utxo_->Has(UtxoKey(b, 0)));
  utxo_->Heal();

  // Only writes to idx: keys are refused, so rebinding height 0 to b fails and a stays.
  index_->FailPrefix("idx:");
  EXPECT_FALSE(db_->WriteBlockIndex(HashToHex(b), 0, 2));
  EXPECT_EQ(db_->ReadHashAtHeight(0), HashToHex(a));
  index_->Heal();

  ASSERT_TRUE(db_->StoreBlockBytes(b, Bytes{7}));
  ASSERT_TRUE(db_->WriteBlockIndex(HashToHex(b), 1, 2));
  // The index entry for b at height 1 is already stored, so the guard passes and only the tip
  // write itself is refused.
  index_->FailPrefix("chain:");
  EXPECT_FALSE(db_->WriteChainTip(b, 1, 20));
  auto tip = db_->ReadChainTip();
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->tip_hex, HashToHex(a));
  EXPECT_EQ(tip->supply, 10u);
}

// A refused block write stops Commit at its first step, leaving no UTXO, index or tip record for
// b. After Heal, the same commit succeeds.
TEST_F(MurnDBFaultTest, FailedBlockWriteLeavesTheTipAtThePreviousBlock) {
  Bytes32 a = Filled(0x01), b = Filled(0x02);
  ASSERT_TRUE(Commit(a, 0, 0));
  blocks_->FailPrefix("b:");
  EXPECT_FALSE(Commit(b, 1, 5));
  EXPECT_EQ(db_->ReadChainTip()->tip_hex, HashToHex(a));
  EXPECT_EQ(db_->ReadHashAtHeight(1), std::nullopt);
  EXPECT_FALSE(utxo_->Has(UtxoKey(b, 0)));

  // Even a caller that skips the order cannot store a tip ahead of its block.
  ASSERT_TRUE(db_->WriteBlockIndex(HashToHex(b), 1, 1));
  // The index names b at height 1, but b: keys are still refused, so b has no stored bytes and the
  // guard refuses the tip.
  EXPECT_FALSE(db_->WriteChainTip(b, 1, 5));
  EXPECT_EQ(db_->ReadChainTip()->height, 0u);

  blocks_->Heal();
  EXPECT_TRUE(Commit(b, 1, 5));
  EXPECT_EQ(db_->ReadChainTip()->height, 1u);
}

// A throwing Get is not caught by ReadChainTip, ReadHashAtHeight, the guard inside WriteChainTip
// or ReadBlock, so the caller sees the runtime_error.
TEST_F(MurnDBFaultTest, ThrowingGetPropagatesOutOfTheReads) {
  ASSERT_TRUE(Commit(Filled(3), 0, 0));
  index_->ThrowOnGet(true);
  EXPECT_THROW(db_->ReadChainTip(), std::runtime_error);
  EXPECT_THROW(db_->ReadHashAtHeight(0), std::runtime_error);
  EXPECT_THROW(db_->WriteChainTip(Filled(3), 0, 0), std::runtime_error);
  blocks_->ThrowOnGet(true);
  EXPECT_THROW(db_->ReadBlock(Filled(3)), std::runtime_error);
}

// FailFromCall(3, kPut) counts only Put calls, so the Delete passes and puts c and d, the third
// and fourth, are refused. FailPrefix with kWrite refuses batch writes touching u: but not Put.
// refused() totals those three refusals.
TEST(FaultyStore, CountsCallsAndMatchesPrefixes) {
  kit::ScratchDir dir("murn-db");
  kit::FaultyStore store(std::make_unique<LevelDBStore>(dir.path()));
  store.FailFromCall(3, kit::FaultyStore::kPut);
  EXPECT_TRUE(store.Put("a", "1"));
  EXPECT_TRUE(store.Delete("x"));  // not counted
  EXPECT_TRUE(store.Put("b", "2"));
  EXPECT_FALSE(store.Put("c", "3"));
  EXPECT_FALSE(store.Put("d", "4"));
  // A refused Put reaches nothing below the wrapper.
  EXPECT_FALSE(store.Has("c"));
  store.Heal();
  store.FailPrefix("u:", kit::FaultyStore::kWrite);
  WriteBatch batch;
  batch.Put("b:1", "x");
  batch.deletes.push_back("u:0");
  EXPECT_FALSE(store.Write(batch));
  // The whole batch is refused, including b:1, which does not match the prefix.
  EXPECT_FALSE(store.Has("b:1"));
  EXPECT_TRUE(store.Put("u:1", "put is not selected"));
  EXPECT_EQ(store.refused(), 3u);
}

}  // namespace
}  // namespace murn::db
