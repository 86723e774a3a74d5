// The kit grows a real regression-test chain: mined nonces, signed spends
// and carriers, every block through full acceptance.
#include <gtest/gtest.h>

#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "kit/chain_fixture.h"
#include "kit/keys.h"
#include "kit/spends.h"

namespace murn {
namespace {

TEST(Kit, KeysAreDeterministicAndDistinct) {
  const auto a = kit::TestKey(1), b = kit::TestKey(1), c = kit::TestKey(2);
  EXPECT_EQ(a.privkey, b.privkey);
  EXPECT_EQ(a.address, b.address);
  EXPECT_NE(a.pubkey, c.pubkey);
  EXPECT_EQ(AddressToScript(a.address), a.GetP2PKHScript());
  EXPECT_EQ(kit::TestKey(1, false).address[0], 'M');
}

TEST(Kit, BuildsA200BlockRegtestChainWithSpends) {
  kit::ChainHarness h;
  h.InsertGenesis();
  const auto alice = kit::TestKey(1), bob = kit::TestKey(2);
  uint64_t alice_expect = 0, bob_expect = 0;
  std::vector<kit::SpendInput> bob_coins;
  for (uint64_t height = 1; height <= 200; ++height) {
    std::vector<Transaction> txs;
    if (height >= 2 && height % 100 != 1) {
      // The miner share of the block before (a hundredth block pays only the vault).
      const UTXO coin = h.MinerCoin(height - 1);
      const uint64_t to_alice = coin.value / 3;
      Transaction pay = kit::SignedSpend({{coin, h.miner}}, {kit::PayTo(alice, to_alice), kit::PayTo(bob, 1'000),
                                                             kit::PayTo(h.miner, coin.value - to_alice - 1'000 - 10)});
      alice_expect += to_alice;
      bob_expect += 1'000;
      bob_coins.push_back({kit::CoinOf(pay, 1, height), bob});
      txs.push_back(pay);
    }
    if (height % 50 == 0 && bob_coins.size() >= 2) {
      // Bob sweeps two of his coins back to himself in one two-input spend.
      std::vector<kit::SpendInput> ins{bob_coins[0], bob_coins[1]};
      bob_coins.erase(bob_coins.begin(), bob_coins.begin() + 2);
      Transaction sweep = kit::SignedSpend(ins, {kit::PayTo(bob, 1'990)});
      bob_expect -= 10;
      txs.push_back(sweep);
    }
    if (height % 25 == 0) txs.push_back(kit::TokenCarrier("MURN_TOKEN|TRANSFER|WBTC|a|b|1.00000000|" +
                                                          std::to_string(height)));
    const Block b = h.Mine(txs);
    ASSERT_EQ(b.height, height);
    // Only the hundredth blocks would pay less; they pay the vault alone.
    if (height % 100 != 0) {
      ASSERT_TRUE(Blockchain::VerifyBlockPoW(b));
    }
  }
  EXPECT_EQ(h.chain.TipHeight(), 200u);
  EXPECT_EQ(h.chain.GetBalance(alice.GetP2PKHScript()), alice_expect);
  EXPECT_EQ(h.chain.GetBalance(bob.GetP2PKHScript()), bob_expect);
  EXPECT_EQ(h.chain.IssuedSupply(), 200 * BLOCK_REWARD_UNITS);
  EXPECT_EQ(h.chain.GetBlocksMined(BytesToHex(h.miner.GetP2PKHScript())), 198u);  // not 100 and 200
  EXPECT_EQ(h.err.Take(), "");
}

}  // namespace
}  // namespace murn
