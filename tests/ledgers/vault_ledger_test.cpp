/*
 * Checks VaultLedger's bookkeeping in base units, where 100,000,000 units print as 1.00000000. A
 * new ledger reports zeros, the vault address and no log entries. Distribute is refused above the
 * free balance and logs nothing then. A deposit log capped at 10,000 entries drops its oldest
 * while totals keep counting.
 */
#include "ledgers/vault_ledger.h"

#include <gtest/gtest.h>

#include "core/constants.h"

namespace murn {
namespace {

TEST(VaultLedger, JsonOfANewLedger) {
  VaultLedger v;
  EXPECT_EQ(v.ToJSON(), std::string("{\"balance_murn\":0.00000000,\"total_deposited_murn\":0.00000000,"
                                    "\"total_distributed_murn\":0.00000000,\"vault_address\":\"") +
                            VAULT_ADDRESS + "\",\"log_entries\":0}");
}

TEST(VaultLedger, DistributeNeedsTheFreeBalance) {
  VaultLedger v;
  v.Deposit(1'250'000'000, "fees block 1");
  // One unit over the 1,250,000,000 deposited: refused, with neither log nor total changed.
  EXPECT_FALSE(v.Distribute(1'250'000'001, "promo: x", "y"));
  EXPECT_EQ(v.log_.size(), 1u);
  EXPECT_EQ(v.total_distributed_, 0u);
  EXPECT_TRUE(v.Distribute(250'000'000, "promo: x", "alice"));
  EXPECT_EQ(v.log_.back().description, "promo: x \u2192 alice");
  EXPECT_EQ(v.log_.back().kind, "distribute");
  // The remaining 1,000,000,000 empties the balance exactly, so the later Distribute(1) fails
  // while Distribute(0) still passes.
  EXPECT_TRUE(v.Distribute(1'000'000'000, "label", ""));
  EXPECT_EQ(v.log_.back().description, "label");
  EXPECT_EQ(v.ToJSON(), std::string("{\"balance_murn\":0.00000000,\"total_deposited_murn\":12.50000000,"
                                    "\"total_distributed_murn\":12.50000000,\"vault_address\":\"") +
                            VAULT_ADDRESS + "\",\"log_entries\":3}");
  EXPECT_FALSE(v.Distribute(1, "late", ""));
  EXPECT_TRUE(v.Distribute(0, "nothing", ""));
}

TEST(VaultLedger, LogKeepsTheNewestDeposits) {
  VaultLedger v;
  for (uint64_t i = 1; i <= 10'001; ++i) v.Deposit(i, "fees block " + std::to_string(i));
  EXPECT_EQ(v.log_.size(), 10'000u);
  EXPECT_EQ(v.log_.front().description, "fees block 2");
  // All 10,001 deposits count: 10,001 × 10,002 / 2 = 50,015,001 units, though deposit 1 left the
  // log.
  EXPECT_EQ(v.total_deposited_, 10'001u * 10'002u / 2);
}

}  // namespace
}  // namespace murn
