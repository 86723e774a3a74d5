// What one block can pay out: fees up to the coinbase limit less the
// subsidy, and at the supply cap the fees alone. The pool refuses a fee no
// coinbase could pay, block assembly keeps each template's fees within the
// room, and the chain takes the blocks it builds with every check.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chain/chain_test_access.h"
#include "core/address.h"
#include "core/constants.h"
#include "kit/chain_harness.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "node/block_assembly.h"

namespace murn {
namespace {

constexpr uint64_t kCoin = 100'000'000;

class BlockPayoutTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }

  void Reset() {
    h_ = std::make_unique<kit::ChainHarness>();
    pool_ = std::make_unique<Mempool>();
    h_->InsertGenesis();
    h_->MineBlocks(3);
  }
  Blockchain& chain() { return h_->chain; }

  // A coin of `value` to a fresh key, planted in the unspent set.
  kit::SpendInput Plant(uint64_t value) {
    ++planted_;
    UTXO coin;
    coin.txid[0] = static_cast<uint8_t>(planted_);
    coin.txid[1] = 0xfe;
    coin.value = value;
    coin.height = 1;
    const RealKeyPair key = kit::TestKey(100 + planted_);
    coin.script_pubkey = key.GetP2PKHScript();
    ChainTestAccess(chain()).AddUtxo(coin);
    return {coin, key};
  }
  // A payment of one coin from a planted coin that pays `fee`.
  Transaction Paying(uint64_t fee) {
    return kit::SignedSpend({Plant(fee + kCoin)}, {kit::PayTo(kit::TestKey(9), kCoin)});
  }
  Transaction PoolPaying(uint64_t fee) {
    const Transaction tx = Paying(fee);
    EXPECT_EQ(pool_->Add(tx, 0, static_cast<uint32_t>(chain().TipHeight()), chain()), Mempool::Accepted);
    return tx;
  }
  // A block assembled on the tip, not yet accepted.
  Block Assemble() {
    const MiningResult r = MineOnly(chain(), *pool_, kit::TestKey(5), 0, nullptr, {}, {});
    EXPECT_TRUE(r.found);
    return r.block;
  }
  // Accepted with every check (proof of work, the split, each transaction);
  // the pool then drops what the block spent.
  void AcceptAll(const Block& b) {
    const BlockVerdict v = chain().AcceptBlock(b, AcceptOptions{});
    ASSERT_TRUE(v.accepted) << RejectReasonText(v.reason) << " " << h_->err.Peek();
    pool_->RemoveStale(chain());
  }
  static uint64_t VaultPaid(const Block& b) {
    const Bytes vault = AddressToScript(VAULT_ADDRESS);
    uint64_t paid = 0;
    for (const auto& out : b.transactions[0].outputs)
      if (out.script_pubkey == vault) paid += out.value;
    return paid;
  }

  std::unique_ptr<kit::ChainHarness> h_;
  std::unique_ptr<Mempool> pool_;
  uint32_t planted_ = 0;
};

TEST_F(BlockPayoutTest, PoolRefusesAFeeNoCoinbaseCanPayOut) {
  const uint64_t tip = chain().TipHeight();
  const Transaction burning = Paying(50 * kCoin);
  // Told the same on a repeat: the refusal is not cached as a plain one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const Mempool::Admission a = pool_->Admit(burning, static_cast<uint32_t>(tip), chain());
    EXPECT_EQ(a.result, Mempool::Invalid);
    EXPECT_TRUE(a.fee_too_high);
    EXPECT_FALSE(a.repeat);
  }
  const Mempool::Admission over = pool_->Admit(Paying(MAX_BLOCK_FEE_UNITS + 1), static_cast<uint32_t>(tip), chain());
  EXPECT_TRUE(over.fee_too_high);
  const Mempool::Admission room = pool_->Admit(Paying(MAX_BLOCK_FEE_UNITS), static_cast<uint32_t>(tip), chain());
  EXPECT_EQ(room.result, Mempool::Accepted);
  EXPECT_FALSE(room.fee_too_high);
  EXPECT_EQ(pool_->EntryCount(), 1u);
}

TEST_F(BlockPayoutTest, FeesPastOneBlocksRoomWaitAndEveryUnitReachesACoinbase) {
  struct Case {
    const char* name;
    std::vector<uint64_t> fees;
    std::vector<size_t> pooled_per_block;
  };
  const Case cases[] = {
      {"two 5 MURN fees fit one block", {5 * kCoin, 5 * kCoin}, {2}},
      {"two 10 MURN fees take two blocks", {10 * kCoin, 10 * kCoin}, {1, 1}},
      {"the whole room and one unit", {MAX_BLOCK_FEE_UNITS, 1'000}, {1, 1}},
      {"three 8 MURN fees", {8 * kCoin, 8 * kCoin, 8 * kCoin}, {2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    uint64_t all_fees = 0;
    for (uint64_t fee : c.fees) {
      PoolPaying(fee);
      all_fees += fee;
    }
    const uint64_t fee_total_before = chain().FeeTotal();
    uint64_t vault_fees = 0;
    std::vector<size_t> per_block;
    while (pool_->EntryCount() > 0 && per_block.size() < 5) {
      const Block b = Assemble();
      ASSERT_NO_FATAL_FAILURE(AcceptAll(b));
      per_block.push_back(b.transactions.size() - 1);
      // The vault's share of the subsidy, and every fee of the block.
      vault_fees += VaultPaid(b) - VAULT_SHARE_UNITS;
    }
    EXPECT_EQ(per_block, c.pooled_per_block);
    EXPECT_EQ(vault_fees, all_fees);
    EXPECT_EQ(chain().FeeTotal() - fee_total_before, all_fees);
  }
}

TEST_F(BlockPayoutTest, ChainGoesOnPastTheSupplyCapPayingOutFees) {
  ChainTestAccess access(chain());
  const uint64_t fee = 3 * kCoin;
  const Bytes vault = AddressToScript(VAULT_ADDRESS);

  // 100 units short of the cap: with fees the coinbase pays the 100 and the
  // fees, without them the 100.
  access.SetIssuedSupply(MAX_SUPPLY_UNITS - 100);
  PoolPaying(fee);
  Block b = Assemble();
  EXPECT_EQ(b.transactions[0].TotalOutput(), 100 + fee);
  uint64_t fee_total = chain().FeeTotal();
  ASSERT_NO_FATAL_FAILURE(AcceptAll(b));
  EXPECT_EQ(chain().IssuedSupply(), MAX_SUPPLY_UNITS);
  EXPECT_EQ(chain().FeeTotal() - fee_total, fee);

  access.SetIssuedSupply(MAX_SUPPLY_UNITS - 100);
  b = Assemble();
  EXPECT_EQ(b.transactions[0].TotalOutput(), 100u);
  ASSERT_NO_FATAL_FAILURE(AcceptAll(b));
  EXPECT_EQ(chain().IssuedSupply(), MAX_SUPPLY_UNITS);

  // At the cap: a block without fees pays one zero-value output to the
  // vault; one with fees pays the fees and mints nothing.
  b = Assemble();
  ASSERT_EQ(b.transactions[0].outputs.size(), 1u);
  EXPECT_EQ(b.transactions[0].outputs[0].value, 0u);
  EXPECT_EQ(b.transactions[0].outputs[0].script_pubkey, vault);
  ASSERT_NO_FATAL_FAILURE(AcceptAll(b));
  EXPECT_EQ(chain().IssuedSupply(), MAX_SUPPLY_UNITS);

  PoolPaying(fee);
  b = Assemble();
  EXPECT_EQ(b.transactions[0].TotalOutput(), fee);
  EXPECT_EQ(VaultPaid(b), fee);
  fee_total = chain().FeeTotal();
  ASSERT_NO_FATAL_FAILURE(AcceptAll(b));
  EXPECT_EQ(chain().IssuedSupply(), MAX_SUPPLY_UNITS);
  EXPECT_EQ(chain().FeeTotal() - fee_total, fee);
  EXPECT_EQ(chain().TipHeight(), 7u);
}

TEST_F(BlockPayoutTest, ACoinbaseMintingOneUnitMoreIsRefused) {
  struct Case {
    const char* name;
    uint64_t issued;
    uint64_t fee;  // 0: no pooled payment
  };
  const Case cases[] = {
      {"100 short, no fees", MAX_SUPPLY_UNITS - 100, 0},
      {"100 short, with fees", MAX_SUPPLY_UNITS - 100, 2 * kCoin},
      {"at the cap, no fees", MAX_SUPPLY_UNITS, 0},
      {"at the cap, with fees", MAX_SUPPLY_UNITS, 2 * kCoin},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    ChainTestAccess(chain()).SetIssuedSupply(c.issued);
    if (c.fee) PoolPaying(c.fee);
    Block b = Assemble();
    b.transactions[0].outputs[0].value += 1;
    kit::Reseal(b, false);
    const std::string before = kit::StateDigest(chain());
    EXPECT_EQ(chain().AcceptBlock(b, AcceptOptions{}).reason, RejectReason::SupplyCapOverflowPrePow);
    EXPECT_EQ(kit::StateDigest(chain()), before);
  }
}

}  // namespace
}  // namespace murn
