// A group of blocks' records leaves the stores as the same blocks written
// one by one would, in one batch per store.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/hex.h"
#include "kit/faulty_store.h"
#include "kit/memory_store.h"
#include "storage/keys.h"
#include "storage/murn_db.h"
#include "storage/record_group.h"

namespace murn::db {
namespace {

// In-memory stores let two databases be compared key by key without disk files.
std::unique_ptr<MurnDB> MemoryDB() {
  return std::make_unique<MurnDB>(std::make_unique<kit::MemoryStore>(), std::make_unique<kit::MemoryStore>(),
                                  std::make_unique<kit::MemoryStore>());
}

// The empty prefix matches every key, so the map holds the whole store in key order, ready for
// equality checks.
std::map<std::string, std::string> Contents(KVStore& store) {
  std::map<std::string, std::string> all;
  store.Iterate("", [&](const std::string& k, const std::string& v) {
    all[k] = v;
    return true;
  });
  return all;
}

// The first byte is n and the rest are zero, so Txid(n) and Out(n, ...) name the same transaction.
Bytes32 Txid(uint8_t n) {
  Bytes32 id{};
  id[0] = n;
  return id;
}

// The script is 25 copies of the txid byte, so outputs of different transactions differ in script
// as well as in key.
UTXO Out(uint8_t tx, uint32_t vout, uint64_t value) { return UTXO{Txid(tx), vout, value, Bytes(25, tx), 0}; }

// One block's outputs: created, then spent (txid byte, index).
struct Step {
  std::vector<UTXO> created;
  SpentList spent;
};

// Linking prev_hash and using the height as the nonce gives each block in a case its own hash. No
// proof of work is done.
Block BlockAt(uint64_t height, const Bytes32& prev) {
  Block b;
  b.header.prev_hash = prev;
  b.header.bits = 0x207fffff;
  b.header.nonce = static_cast<uint32_t>(height);
  b.height = height;
  return b;
}

// For each case, one database takes the step-by-step writes per block, and the other takes one
// RecordGroup through WriteGroup. All three stores must end identical, including the seeded UTXOs
// and the miner counters.
TEST(RecordGroup, LeavesTheStoresAsBlockByBlockWritesDo) {
  const Bytes miner(25, 0x42), other(25, 0x43);
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"created and spent inside the group", {{{Out(1, 0, 10), Out(1, 1, 11)}, {}}, {{Out(2, 0, 9)}, {{Txid(1), 0}}}}},
      {"created and spent by one block", {{{Out(3, 0, 5), Out(4, 0, 4)}, {{Txid(3), 0}}}}},
      {"spent before the group", {{{}, {{Txid(9), 0}}}, {{Out(5, 0, 1)}, {}}}},
      // The same outpoint made again after its spend (a transaction on a
      // branch switched to and from) stays.
      {"made again after its spend", {{{Out(6, 0, 1)}, {}}, {{}, {{Txid(6), 0}}}, {{Out(6, 0, 2)}, {}}}},
      // A stale record of that outpoint stored before the group is removed.
      {"stored before, made and spent again", {{{Out(8, 0, 3)}, {}}, {{}, {{Txid(8), 0}}}}},
  };
  for (const auto& c : cases) {
    auto single = MemoryDB();
    auto grouped = MemoryDB();
    for (MurnDB* db : {single.get(), grouped.get()}) {
      // Both databases start with outputs 9:0 and 8:0 and a non-numeric count for other. The group
      // must therefore remove spends of earlier outputs and treat an unreadable count just as the
      // single writes do.
      ASSERT_TRUE(db->StoreUtxoChanges({Out(9, 0, 7), Out(8, 0, 99)}, {}));
      ASSERT_TRUE(db->index_->Put(MinerCountKey(other), "abc"));
    }
    RecordGroup group;
    Bytes32 prev{};
    uint64_t supply = 0;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Block b = BlockAt(i + 1, prev);
      const std::string hex = HashToHex(b.header.GetHash());
      supply += 100;
      const std::vector<Bytes> payees = {miner, miner, other};
      ASSERT_TRUE(single->StoreBlock(b)) << c.name;
      ASSERT_TRUE(single->StoreUtxoChanges(c.steps[i].created, c.steps[i].spent)) << c.name;
      ASSERT_TRUE(single->WriteBlockIndex(hex, b.height, b.header.bits)) << c.name;
      ASSERT_TRUE(single->WriteChainTip(b.header.GetHash(), b.height, supply)) << c.name;
      ASSERT_TRUE(single->AddMinerPayouts(payees)) << c.name;
      group.AddBlock(b, c.steps[i].created, c.steps[i].spent, supply);
      // AddPayouts reads counts from grouped's index, which the group has not written yet. miner
      // is listed twice per block, yet its final count equals the number of blocks, so each payee
      // counts once per block.
      group.AddPayouts(payees, [&](const std::string& key) { return grouped->index_->Get(key); });
      prev = b.header.GetHash();
    }
    // Nothing that ends spent is put.
    const auto final_utxos = Contents(*single->utxo_);
    // No output that ends spent is put: every key in the UTXO batch is present in the single
    // database's final state.
    for (const auto& [key, value] : group.UtxoBatch().puts) EXPECT_TRUE(final_utxos.count(key)) << c.name << ": " << key;
    EXPECT_EQ(group.FirstHeight(), 1u);
    EXPECT_EQ(group.Blocks(), c.steps.size());
    // kNone means every store accepted its batch.
    ASSERT_EQ(grouped->WriteGroup(group), GroupStep::kNone) << c.name;
    EXPECT_EQ(Contents(*grouped->blocks_), Contents(*single->blocks_)) << c.name;
    EXPECT_EQ(Contents(*grouped->utxo_), Contents(*single->utxo_)) << c.name;
    EXPECT_EQ(Contents(*grouped->index_), Contents(*single->index_)) << c.name;
    EXPECT_EQ(grouped->index_->Get(MinerCountKey(miner)), std::to_string(c.steps.size())) << c.name;
  }
}

// Refuses the first batch write on one store per case. WriteGroup writes blocks, then utxo, then
// index, and returns the refused step. Stores before that step hold their records, later ones are
// untouched, and the index never gains height 1 or a tip.
TEST(RecordGroup, StopsAtTheFirstStoreThatRefusesItsBatch) {
  const struct {
    int store;  // 0 blocks, 1 utxo, 2 index
    GroupStep step;
    bool blocks_written, utxo_written;
  } cases[] = {
      {0, GroupStep::kBlocks, false, false},
      {1, GroupStep::kUtxo, true, false},
      {2, GroupStep::kIndex, true, true},
  };
  for (const auto& c : cases) {
    // Raw pointers are taken before ownership moves into MurnDB so that the refusal can be armed
    // afterwards.
    kit::FaultyStore* faulty[3];
    std::unique_ptr<KVStore> stores[3];
    for (int i = 0; i < 3; ++i) {
      auto f = std::make_unique<kit::FaultyStore>(std::make_unique<kit::MemoryStore>());
      faulty[i] = f.get();
      stores[i] = std::move(f);
    }
    MurnDB db(std::move(stores[0]), std::move(stores[1]), std::move(stores[2]));
    faulty[c.store]->FailFromCall(1, kit::FaultyStore::kWrite);
    RecordGroup group;
    const Block b = BlockAt(1, Bytes32{});
    group.AddBlock(b, {Out(1, 0, 5)}, {}, 100);
    EXPECT_EQ(db.WriteGroup(group), c.step);
    EXPECT_EQ(db.blocks_->Has(BlockKey(b.header.GetHash())), c.blocks_written);
    EXPECT_EQ(db.utxo_->Has(UtxoKey(Txid(1), 0)), c.utxo_written);
    EXPECT_FALSE(db.index_->Has(HeightIndexKey(1)));
    EXPECT_EQ(db.ReadChainTip(), std::nullopt);
  }
}

}  // namespace
}  // namespace murn::db
