/*
 * Exercises LevelDBStore on real directories: single puts, gets and deletes, batched writes,
 * prefix walks, statistics text, reopening, lock conflicts and damaged table files. Each fixture
 * test gets a fresh scratch directory with one store open on it. The open and damage tests manage
 * their own stores so they can close and reopen them. Failures are expected as std::runtime_error
 * whose message starts with a fixed prefix.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kit/scratch_dir.h"
#include "storage/leveldb_store.h"

namespace murn::db {
namespace {

class LevelDBStoreTest : public ::testing::Test {
 protected:
  kit::ScratchDir dir_{"murn-kv"};
  // Declared after dir_ so that the directory exists before the store opens on it.
  LevelDBStore store_{dir_.path()};
};

TEST_F(LevelDBStoreTest, MissingKeyAndSingleWrites) {
  EXPECT_EQ(store_.Get("nope"), std::nullopt);
  EXPECT_FALSE(store_.Has("nope"));
  // Deleting a key that is absent still reports success.
  EXPECT_TRUE(store_.Delete("nope"));

  // A value with an embedded NUL and a 0xff byte must come back as all four bytes.
  std::string binary("a\0b\xff", 4);
  ASSERT_TRUE(store_.Put("k", binary));
  EXPECT_EQ(store_.Get("k"), binary);
  EXPECT_TRUE(store_.Has("k"));
  ASSERT_TRUE(store_.Delete("k"));
  EXPECT_FALSE(store_.Has("k"));
  EXPECT_EQ(store_.GetPath(), dir_.path());
}

TEST_F(LevelDBStoreTest, BatchAppliesPutsThenDeletes) {
  ASSERT_TRUE(store_.Put("old", "1"));
  WriteBatch batch;
  batch.Put("both", "x");
  batch.Put("kept", "first");
  batch.Put("kept", "second");
  // "both" is put and then deleted in one batch and ends up absent, so deletes take effect after
  // puts; of the two puts to "kept", the later one wins.
  batch.deletes.push_back("both");
  batch.deletes.push_back("old");
  ASSERT_TRUE(store_.Write(batch));
  EXPECT_FALSE(store_.Has("both"));
  EXPECT_FALSE(store_.Has("old"));
  EXPECT_EQ(store_.Get("kept"), "second");
  // An empty batch still reports success.
  EXPECT_TRUE(store_.Write(WriteBatch{}));
}

TEST_F(LevelDBStoreTest, IteratePrefixInByteOrderOnASnapshot) {
  // "idx:heighs" and "idx:heightz" are near the prefix without starting with it, and
  // "idx:abc:height" puts the words in another order; none of them may show up in the walk.
  for (const char* k : {"idx:height:9", "idx:height:10", "idx:height:0", "idx:heighs", "idx:heightz",
                        "idx:abc:height", "chain:tip"}) {
    ASSERT_TRUE(store_.Put(k, std::string("v_") + k));
  }
  std::vector<std::string> seen;
  store_.Iterate("idx:height:", [&](const std::string& k, const std::string& v) {
    EXPECT_EQ(v, "v_" + k);
    seen.push_back(k);
    // Written mid-walk, after the snapshot: must stay invisible.
    store_.Put("idx:height:99", "late");
    return true;
  });
  // Keys come back in byte order, so "10" sorts between "0" and "9".
  EXPECT_EQ(seen, (std::vector<std::string>{"idx:height:0", "idx:height:10", "idx:height:9"}));
  EXPECT_TRUE(store_.Has("idx:height:99"));

  seen.clear();
  store_.Iterate("idx:height:", [&](const std::string& k, const std::string&) {
    seen.push_back(k);
    // Returning false stops the walk after the second key.
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"idx:height:0", "idx:height:10"}));

  seen.clear();
  store_.Iterate("", [&](const std::string& k, const std::string&) {
    seen.push_back(k);
    return true;
  });
  // The empty prefix walks every key, eight counting the late one, and starts with "chain:tip"
  // because 'c' sorts before 'i'.
  EXPECT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen.front(), "chain:tip");
}

TEST_F(LevelDBStoreTest, StatsAreLevelDBsText) {
  ASSERT_TRUE(store_.Put("a", "b"));
  std::string stats = store_.GetStats();
  EXPECT_NE(stats.find("Compactions"), std::string::npos) << stats;
  // The first and last newline are at different positions only when there are at least two lines.
  EXPECT_NE(stats.find('\n'), stats.rfind('\n')) << "expected several lines";
}

TEST(LevelDBStoreOpen, FreshDirectoryGetsADatabaseThatPersists) {
  kit::ScratchDir dir("murn-kv");
  {
    LevelDBStore store(dir.path());
    // CURRENT appearing on open shows that a new database was made in the empty directory.
    EXPECT_TRUE(std::filesystem::exists(dir / "CURRENT"));
    WriteBatch batch;
    batch.Put("synced", "yes");
    ASSERT_TRUE(store.Write(batch));
    ASSERT_TRUE(store.Put("plain", "also"));
  }
  LevelDBStore again(dir.path());
  EXPECT_EQ(again.Get("synced"), "yes");
  EXPECT_EQ(again.Get("plain"), "also");
}

TEST(LevelDBStoreOpen, SecondStoreOnTheSameDirectoryIsRefused) {
  kit::ScratchDir dir("murn-kv");
  LevelDBStore first(dir.path());
  try {
    LevelDBStore second(dir.path());
    FAIL() << "second open succeeded";
  } catch (const std::runtime_error& e) {
    std::string what = e.what();
    // The message must start with the fixed prefix and the path, and must mention the lock that
    // the first store holds.
    std::string head = "LevelDB open failed at " + dir.path() + ": ";
    EXPECT_EQ(what.substr(0, head.size()), head) << what;
    EXPECT_NE(what.find("lock"), std::string::npos) << what;
  }
}

TEST(LevelDBStoreOpen, MissingParentDirectoryIsRefused) {
  kit::ScratchDir dir("murn-kv");
  EXPECT_THROW(LevelDBStore(dir / "no/such/dir"), std::runtime_error);
}

}  // namespace
}  // namespace murn::db

namespace murn::db {
namespace {

// Damage inside a table file must end the walk with an error rather than a
// silently shorter result.
TEST(LevelDBStoreDamage, IterateThrowsOnACorruptTable) {
  kit::ScratchDir dir("murn-kv");
  {
    LevelDBStore store(dir.path());
    // About a megabyte of values, so that after the reopen the table file is large enough to
    // damage in its middle.
    for (int i = 0; i < 2000; ++i) ASSERT_TRUE(store.Put("k:" + std::to_string(i), std::string(500, 'v')));
  }
  { LevelDBStore reopen(dir.path()); }  // recovery moves the log into a table file
  std::string table;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
    // Keeps the last .ldb file the listing yields.
    if (e.path().extension() == ".ldb") table = e.path().string();
  }
  ASSERT_FALSE(table.empty());
  {
    auto size = std::filesystem::file_size(table);
    FILE* f = std::fopen(table.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    // Overwrites 4096 bytes with 0xA5, starting a third of the way into the table.
    std::fseek(f, static_cast<long>(size / 3), SEEK_SET);
    std::string junk(4096, '\xA5');
    std::fwrite(junk.data(), 1, junk.size(), f);
    std::fclose(f);
  }
  LevelDBStore store(dir.path());
  try {
    store.Iterate("k:", [](const std::string&, const std::string&) { return true; });
    FAIL() << "walk over a damaged table passed";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()).rfind("LevelDB iterate error: ", 0), 0u) << e.what();
  }
  // Reads that land in the damage fail loudly rather than answer "absent".
  int errors = 0;
  // Not every key sits in the damaged blocks, so only some Gets are expected to throw, and each of
  // those must carry the get-error prefix.
  for (int i = 0; i < 2000; ++i) {
    try {
      store.Get("k:" + std::to_string(i));
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("LevelDB get error: ", 0), 0u) << e.what();
      ++errors;
    }
  }
  EXPECT_GT(errors, 0);
}

}  // namespace
}  // namespace murn::db
