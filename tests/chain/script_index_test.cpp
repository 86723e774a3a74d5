/*
 * Checks that the script index keeps a running total and a set of outpoints for each script, where
 * adding an outpoint already present or erasing one that is absent changes nothing, and a script
 * loses its entry once its last outpoint is erased. Also checks that the outpoint hasher tells
 * apart outpoints that differ only in vout or in a late txid byte.
 */
#include "chain/script_index.h"

#include <gtest/gtest.h>

namespace murn {
namespace {

// Fills every txid byte with id, so one byte picks the transaction.
Outpoint Op(uint8_t id, uint32_t vout) {
  Outpoint o;
  o.txid.fill(id);
  o.vout = vout;
  return o;
}

TEST(ScriptIndexTest, KeepsTotalsAndOutpointsPerScript) {
  ScriptIndex idx;
  const Bytes a{0x76, 0xa9}, b{0x6a}, empty;
  idx.Add(a, Op(1, 0), 10);
  idx.Add(a, Op(1, 1), 30);
  idx.Add(b, Op(2, 0), 0);
  idx.Add(empty, Op(3, 0), 7);
  idx.Add(a, Op(1, 1), 30);  // already there: counted once
  EXPECT_EQ(idx.Balance(a), 40u);
  EXPECT_EQ(idx.Balance(b), 0u);
  EXPECT_EQ(idx.Balance(empty), 7u);
  EXPECT_EQ(idx.Balance(Bytes{0x51}), 0u);
  ASSERT_NE(idx.Outpoints(a), nullptr);
  EXPECT_EQ(idx.Outpoints(a)->size(), 2u);
  EXPECT_EQ(idx.Outpoints(Bytes{0x51}), nullptr);

  idx.Erase(a, Op(1, 0), 10);
  idx.Erase(a, Op(9, 9), 99);  // not there: nothing changes
  EXPECT_EQ(idx.Balance(a), 30u);
  idx.Erase(a, Op(1, 1), 30);
  EXPECT_EQ(idx.Outpoints(a), nullptr);  // empty scripts leave the index
  EXPECT_EQ(idx.ScriptCount(), 2u);
}

TEST(ScriptIndexTest, HasherSpreadsOutpointsOfOneId) {
  OutpointHasher h;
  EXPECT_NE(h(Op(5, 0)), h(Op(5, 1)));
  Outpoint x = Op(0, 0), y = Op(0, 0);
  y.txid[31] = 1;  // differs only past the first word
  EXPECT_NE(h(x), h(y));
}

}  // namespace
}  // namespace murn
