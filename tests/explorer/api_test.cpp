/*
 * Drives the explorer's HTTP API against a chain built by ExplorerFixture: blocks come from the h_
 * helper, requests go through Body and Get, and RPC-backed endpoints answer from methods placed on
 * rpc_ after WithRpc, either Stub's fixed replies or hand-written functions. Most checks rebuild
 * the whole expected JSON from the chain's own values, such as the tip height, supply and block
 * hashes, so any change of key order, spacing or decimals shows up. Some tests set explorer_
 * fields directly, builtins_ and tiers_, and read the counters of its rich-list and figures
 * caches. The last test checks that requests with odd addresses leave the chain's state digest
 * unchanged.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "core/json_text.h"
#include "explorer/tx_facts.h"
#include "explorer_fixture.h"
#include "json_check.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "ledgers/staking_ledger.h"
#include "ledgers/tier_engine.h"

namespace murn::explorer::testing {
namespace {

// Adds a way to mine a block paying chosen outputs, two expected-body helpers, and two keys that
// hold no coins until a test pays them.
class ApiTest : public ExplorerFixture {
 protected:
  // A block paying the whole coinbase to the given (key, value) pairs.
  Block MinePaying(const std::vector<std::pair<RealKeyPair, uint64_t>>& pays) {
    // The plan's coinbase outputs are replaced by one PayTo per pair and proof of work is skipped;
    // the tip block is read back from the chain, so a rejected block shows as an EXPECT failure
    // and the old tip is returned.
    kit::BlockPlan plan;
    std::vector<TxOutput> outs;
    for (const auto& [key, value] : pays) outs.push_back(kit::PayTo(key, value));
    plan.coinbase_outputs = outs;
    plan.skip_pow = true;
    Block b = h_.Make(plan);
    EXPECT_TRUE(h_.Accept(b, AcceptOptions{true, false, false}).accepted);
    return h_.chain.GetBlock(h_.chain.TipHeight());
  }
  // The explorer's not-found body puts the text after "Not found: ".
  std::string NotFound(const std::string& what) { return "{\"error\":\"Not found: " + what + "\"}"; }
  // Eight decimals, as every MURN amount in the bodies is written.
  std::string VaultBalance() const { return FormatUnits8(h_.chain.GetBalance(AddressToScript(VAULT_ADDRESS))); }

  RealKeyPair a_ = kit::TestKey(21, false);
  RealKeyPair b_ = kit::TestKey(22, false);
};

// The rows cover an exponent below and above the valid range, a zero mantissa and zero bits, all
// printing 0.0000.
TEST(Difficulty, CompactBitsTable) {
  struct Row {
    uint32_t bits;
    std::string four_decimals;
  };
  for (const Row& r : std::vector<Row>{{0x1f00ffff, "0.0314"},
                                      {0x1d00ffff, "2056.0314"},
                                      {0x0200ffff, "0.0000"},
                                      {0x2100ffff, "0.0000"},
                                      {0x1f000000, "0.0000"},
                                      {0, "0.0000"},
                                      {0x03000001, "inf-guard"}}) {
    const double d = Difficulty(r.bits);
    if (r.four_decimals == "inf-guard") {
      EXPECT_GT(d, 1e60);  // exponent 3 is inside the range
      continue;
    }
    // std::hex prints the failing row's bits in hex.
    EXPECT_EQ(FormatFixed(d, 4), r.four_decimals) << std::hex << r.bits;
  }
  // Exact equality shows these are true zeros, not values that merely round to 0.0000.
  EXPECT_EQ(Difficulty(0x0200ffff), 0.0);
  EXPECT_EQ(Difficulty(0x2100ffff), 0.0);
}

TEST_F(ApiTest, WorkedExamplesOfTheFixedEndpoints) {
  h_.MineBlocks(2);
  // With no address the body still names an empty address and a zero balance.
  EXPECT_EQ(Body("/api/balance"), "{\"address\":\"\",\"balance\":0.00000000}");
  EXPECT_EQ(Body("/api/mining"),
            "{\"algorithm\":\"MurnHash\",\"phase\":\"bootstrap\",\"max_reward_per_miner\":1.90258751,"
            "\"min_miners_per_block\":1,\"block_reward\":1.90258751,\"staking_active\":false}");
  EXPECT_EQ(Body("/api/vault"), "{\"balance_murn\":" + VaultBalance() + ",\"address\":\"" + VAULT_ADDRESS + "\"}");
  // An activation supply of 1 switches the phase from bootstrap to standard and shows in
  // stakinginfo as 0.00000001, one base unit at eight decimals.
  h_.chain.SetStakingActivationSupply(1);
  EXPECT_NE(Body("/api/mining").find("\"phase\":\"standard\""), std::string::npos);
  EXPECT_EQ(Body("/api/proposals"), "[]");

  // These values are read from the chain rather than written out, so the expected bodies hold
  // whatever the fixture's first blocks contain.
  const uint64_t tip = h_.chain.TipHeight();
  const auto tipb = h_.chain.Tip();
  const uint64_t supply = h_.chain.IssuedSupply();
  const std::string stats = Body("/api/stats");
  // Countdown fields come from the tip: at a tip of 2, for example, next_vault_block_in and
  // next_pool_dist_in are 100 − 2 = 98 and next_staking_dist_in is 144 − 2 = 142; supply_pct is
  // supply in units over 1e8 × 21e6, times 100.
  EXPECT_EQ(stats,
            "{\"height\":" + std::to_string(tip) + ",\"supply_murn\":" + FormatUnits8(supply) +
                ",\"max_supply\":21000000,\"supply_pct\":" + FormatFixed(supply / 1e8 / 21e6 * 100, 4) +
                ",\"emission_pct\":" + FormatFixed(supply / 1e8 / 21e6 * 100, 4) +
                ",\"emission_complete\":false,\"vault_balance_murn\":" + VaultBalance() + ",\"vault_address\":\"" +
                VAULT_ADDRESS + "\",\"next_vault_block_in\":" + std::to_string(100 - tip % 100) +
                ",\"next_staking_dist_in\":" + std::to_string(144 - tip % 144) +
                ",\"next_pool_dist_in\":" + std::to_string(100 - tip % 100) +
                ",\"staking_active\":true,\"staking_activation_supply\":50,\"block_reward_murn\":1.90258751,"
                "\"mempool_size\":0,\"block_time_target\":60,\"best_block_hash\":\"" +
                HashToHex(tipb.GetHash()) + "\",\"difficulty\":" + FormatFixed(Difficulty(tipb.header.bits), 4) +
                ",\"phase\":\"standard\",\"supply\":" + FormatUnits8(supply) + ",\"blocks\":" +
                std::to_string(tip) + "}");
  // A trailing segment after the REST path is ignored, so this returns the same body.
  EXPECT_EQ(Body("/api/v1/stats/x"), stats);
  EXPECT_EQ(Body("/api/v1/vault"), "{\"address\":\"" + std::string(VAULT_ADDRESS) + "\",\"balance_murn\":" +
                                       VaultBalance() + ",\"next_distribution_in\":" + std::to_string(144 - tip % 144) +
                                       ",\"next_vault_block_in\":" + std::to_string(100 - tip % 100) + "}");
  // Without the RPC service the pool resource gives only its fixed window and interval.
  EXPECT_EQ(Body("/api/v1/pool"), "{\"window_blocks\":100,\"distribution_interval\":100}");
  EXPECT_EQ(Body("/api/stakinginfo"),
            "{\"staking_active\":true,\"activation_supply_murn\":0.00000001,\"current_supply_murn\":" +
                FormatUnits8(supply) + ",\"total_staked_murn\":0.00000000,\"vault_balance_murn\":" + VaultBalance() +
                ",\"min_stake_murn\":10.00000000,\"lockup_blocks\":20,\"distribution_interval\":144"
                ",\"next_distribution_in\":" +
                std::to_string(144 - tip % 144) + ",\"current_height\":" + std::to_string(tip) + "}");
}

TEST_F(ApiTest, OutputsConfirmationsAndTheListingBound) {
  // Two outputs in one coinbase; the listing for a_ shows only its own, at one confirmation, and
  // the next block raises it to 2.
  MinePaying({{a_, 5 * MURN_UNITS}, {b_, 1000}});
  EXPECT_EQ(Body("/api/utxos?address=" + a_.address),
            "{\"utxos\":[{\"txid\":\"" + HashToHex(h_.chain.Tip().transactions[0].GetTxID()) +
                "\",\"vout\":0,\"value\":5.00000000,\"confirmations\":1}]}");
  h_.MineBlocks(1);
  EXPECT_NE(Body("/api/utxos?address=" + a_.address).find("\"confirmations\":2}"), std::string::npos);
  // An unknown address and a missing parameter both list nothing rather than failing.
  EXPECT_EQ(Body("/api/utxos?address=xyz"), "{\"utxos\":[]}");
  EXPECT_EQ(Body("/api/utxos"), "{\"utxos\":[]}");

  // 1,250 outputs of one address (five coinbases of 250): the 1,000 largest
  // listed, the count and balance from the whole set.
  const RealKeyPair c = kit::TestKey(23, false);
  // Block blk pays blk × 250 + i for i from 1 to 250, so the five blocks hold each value from 1 to
  // 1,250 once.
  for (uint64_t blk = 0; blk < 5; ++blk) {
    std::vector<std::pair<RealKeyPair, uint64_t>> many;
    for (uint64_t i = 1; i <= 250; ++i) many.emplace_back(c, blk * 250 + i);
    MinePaying(many);
  }
  const std::string utxos = Body("/api/utxos?address=" + c.address);
  ASSERT_GT(utxos.size(), 19u);
  // The 19 characters are the closing bracket and the truncated flag, which ends the body when the
  // list was cut.
  EXPECT_EQ(utxos.substr(utxos.size() - 19), "],\"truncated\":true}");
  EXPECT_EQ(utxos.rfind("{\"utxos\":[{\"txid\":", 0), 0u);
  // Keeping the 1,000 largest leaves 251 to 1,250 units: 1,250 and 251 are listed and 250 is not;
  // the trailing comma pins the end of each value.
  EXPECT_NE(utxos.find("\"value\":0.00001250,"), std::string::npos);
  EXPECT_NE(utxos.find("\"value\":0.00000251,"), std::string::npos);
  EXPECT_EQ(utxos.find("\"value\":0.00000250,"), std::string::npos);
  const std::string rest = Body("/api/v1/address/" + c.address);
  // 1 + 2 + … + 1,250 = 1,250 × 1,251 / 2 = 781,875 units, the balance over all outputs, listed or
  // not.
  const uint64_t total = 1250 * 1251 / 2;
  EXPECT_NE(rest.find("\"balance_murn\":" + FormatUnits8(total) + ",\"utxo_count\":1250,"), std::string::npos);
  EXPECT_EQ(rest.substr(rest.size() - 19), "],\"truncated\":true}");
  EXPECT_EQ(Body("/api/balance?address=" + c.address),
            "{\"address\":\"" + c.address + "\",\"balance\":" + FormatUnits8(total) + "}");
  EXPECT_TRUE(JsonCheck::Valid(utxos) && JsonCheck::Valid(rest));
}

TEST_F(ApiTest, BlocksByHeightAndHash) {
  const std::string genesis = Body("/api/v1/block/0");
  // rfind at 0 checks a prefix: the body starts with height 0 and the genesis hash.
  EXPECT_EQ(genesis.rfind("{\"height\":0,\"hash\":\"" + HashToHex(h_.chain.GetBlock(0).GetHash()) + "\"", 0), 0u);
  // Only a text of digits names a height; a hash that begins with digits is
  // a hash.
  const std::string twelve = "12ab" + std::string(60, 'c');
  // twelve is 64 characters starting with digits, so it is looked up as a hash, and no block has
  // it.
  EXPECT_EQ(Body("/api/v1/block/" + twelve), NotFound("block " + twelve));
  EXPECT_EQ(Body("/api/v1/block/00ab" + std::string(60, 'c')), NotFound("block 00ab" + std::string(60, 'c')));
  const std::string unknown(64, 'f');
  EXPECT_EQ(Body("/api/v1/block/" + unknown), NotFound("block " + unknown));
  // 25 nines is too large for a 64-bit height, yet an all-digit text is still reported as a
  // height.
  EXPECT_EQ(Body("/api/v1/block/" + std::string(25, '9')), NotFound("block at height " + std::string(25, '9')));
  EXPECT_EQ(Body("/api/v1/block/zz"), NotFound("block zz"));
  // An empty final segment matches no resource at all.
  EXPECT_EQ(Body("/api/v1/block/"), NotFound("REST resource not found"));
  // Not-found bodies are sent with status 404.
  EXPECT_EQ(Get("/api/v1/block/zz").status, 404);

  h_.MineBlocks(12);
  const Block b12 = h_.chain.GetBlock(12);
  const Transaction& cb = b12.transactions[0];
  uint64_t reward = 0;
  // The expected reward is the sum of every coinbase output of block 12.
  for (const auto& o : cb.outputs) reward += o.value;
  // Both miner and winner show the fixture miner's address.
  const std::string miner = ScriptToAddress(h_.miner.GetP2PKHScript(), false);
  const std::string want = "{\"height\":12,\"hash\":\"" + HashToHex(b12.GetHash()) + "\",\"prev_hash\":\"" +
                           HashToHex(b12.header.prev_hash) + "\",\"merkle_root\":\"" +
                           HashToHex(b12.header.merkle_root) + "\",\"time\":" + std::to_string(b12.header.time) +
                           ",\"bits\":" + std::to_string(b12.header.bits) + ",\"nonce\":" +
                           std::to_string(b12.header.nonce) + ",\"tx_count\":1,\"reward_murn\":" +
                           FormatUnits8(reward) + ",\"miner\":\"" + miner + "\",\"winner\":\"" + miner +
                           "\",\"tx\":[\"" + HashToHex(cb.GetTxID()) + "\"]}";
  // Once block 12 exists, twelve still reads as a hash, not as height 12.
  EXPECT_EQ(Body("/api/v1/block/" + twelve), NotFound("block " + twelve));
  EXPECT_EQ(Body("/api/v1/block/12"), want);
  EXPECT_EQ(Body("/api/v1/block/" + HashToHex(b12.GetHash())), want);
}

TEST_F(ApiTest, RichListAddsEmptyBuiltInsAndIsComputedOncePerTip) {
  const RealKeyPair v = kit::TestKey(31, false), p = kit::TestKey(32, false), e = kit::TestKey(33, false);
  // The three built-in addresses own nothing, so they appear in the list only because the explorer
  // adds them at zero.
  explorer_.builtins_ = BuiltInAddresses(v.address, p.address, e.address);
  MinePaying({{a_, 3 * MURN_UNITS}, {b_, MURN_UNITS}});
  // Two holders: the genesis output's script has no address.
  ASSERT_EQ(h_.chain.GetTopHolders(50).size(), 2u);
  std::vector<std::string> bodies(8);
  std::vector<std::thread> readers;
  // Eight readers ask at once; Computed() == 1 shows one computation served all of them, with
  // identical bodies.
  for (auto& body : bodies) readers.emplace_back([&] { body = Body("/api/v1/richlist"); });
  for (auto& t : readers) t.join();
  EXPECT_EQ(explorer_.rich_cache_.Computed(), 1u);
  for (const auto& body : bodies) EXPECT_EQ(body, bodies[0]);
  const std::string& list = bodies[0];
  EXPECT_TRUE(JsonCheck::Valid(list)) << list;
  size_t entries = 0;
  // Each "rank": key marks one entry: two holders plus three built-ins gives 5.
  for (size_t at = 0; (at = list.find("\"rank\":", at)) != std::string::npos; ++at) ++entries;
  EXPECT_EQ(entries, 5u);
  // a_ ranks first with 3 MURN, ahead of b_'s 1.
  EXPECT_EQ(list.rfind("[{\"rank\":1,\"address\":\"" + a_.address + "\",\"balance_murn\":3.00000000,", 0), 0u) << list;
  for (const auto* k : {&v, &p, &e}) {
    EXPECT_NE(list.find("\"address\":\"" + k->address + "\",\"balance_murn\":0.00000000,\"pct_supply\":0.0000}"),
              std::string::npos);
  }
  // A new tip makes the cached list stale, so the next read computes it again.
  h_.MineBlocks(1);
  Body("/api/v1/richlist");
  EXPECT_EQ(explorer_.rich_cache_.Computed(), 2u);
  // Two stats reads at the same tip compute the figures once.
  Body("/api/stats");
  Body("/api/stats");
  EXPECT_EQ(explorer_.figures_cache_.Computed(), 1u);
}

TEST_F(ApiTest, AddressAndTierResources) {
  // An address that owns nothing, even one that is not valid, gets tier 0 and zero values instead
  // of an error.
  EXPECT_EQ(Body("/api/v1/tier/xyz"),
            "{\"address\":\"xyz\",\"tier\":0,\"tier_name\":\"Seedling\",\"multiplier\":1.00,\"blocks_mined\":0}");
  EXPECT_EQ(Body("/api/v1/address/xyz"),
            "{\"address\":\"xyz\",\"balance_murn\":0.00000000,\"utxo_count\":0,\"blocks_mined\":0,\"tier\":0,"
            "\"tier_name\":\"Seedling\",\"multiplier\":1.00,\"staked_murn\":0.00000000,\"is_vault\":false,\"utxos\":[]}");
  EXPECT_NE(Body("/api/v1/address/" + std::string(VAULT_ADDRESS)).find("\"is_vault\":true"), std::string::npos);
  const Block paid = MinePaying({{a_, 2 * MURN_UNITS}});
  const std::string one = Body("/api/v1/address/" + a_.address);
  // Extra segments after the address are ignored.
  EXPECT_EQ(one, Body("/api/v1/address/" + a_.address + "/x"));
  // The output's source is mining_reward since it came from a coinbase.
  EXPECT_EQ(one, "{\"address\":\"" + a_.address +
                     "\",\"balance_murn\":2.00000000,\"utxo_count\":1,\"blocks_mined\":1,\"tier\":0,"
                     "\"tier_name\":\"Seedling\",\"multiplier\":1.00,\"staked_murn\":0.00000000,\"is_vault\":false,"
                     "\"utxos\":[{\"txid\":\"" +
                     HashToHex(paid.transactions[0].GetTxID()) + "\",\"vout\":0,\"value\":2.00000000,\"block\":" +
                     std::to_string(paid.height) + ",\"source\":\"mining_reward\"}]}");
  EXPECT_EQ(Body("/api/v1/balance/" + a_.address + "/y"),
            "{\"address\":\"" + a_.address + "\",\"balance_murn\":2.00000000}");
  // With the tier engine and the RPC service: the stake comes from getstake.
  StakingLedger staking;
  // The engine and ledger live on this test's stack; explorer_.tiers_ points at them for the
  // requests below.
  TierEngine tiers(&h_.chain, &staking);
  explorer_.tiers_ = &tiers;
  WithRpc();
  // The stub's address field differs from a_, yet its staked_murn is shown, so only that field is
  // read from the reply.
  Stub("getstake", "{\"address\":\"x\",\"staked_murn\":4.25000000}");
  EXPECT_NE(Body("/api/v1/address/" + a_.address).find("\"staked_murn\":4.25000000,"), std::string::npos);
  EXPECT_EQ(Body("/api/v1/tier/" + a_.address), "{\"address\":\"" + a_.address +
                                                    "\",\"tier\":0,\"tier_name\":\"Seedling\",\"multiplier\":1.00,"
                                                    "\"blocks_mined\":1}");
}

TEST_F(ApiTest, RpcBackedEndpointsReadTheirReplies) {
  // Without the RPC service the staking resource is not found and mystake falls back to zeros.
  EXPECT_EQ(Body("/api/v1/staking"), NotFound("REST resource not found"));
  EXPECT_EQ(Body("/api/mystake?address=" + a_.address),
            "{\"address\":\"" + a_.address + "\",\"staked_murn\":0.00000000,\"balance_murn\":0.00000000}");
  WithRpc();
  // A method that throws gives an error body with code −32603 and the exception's message.
  rpc_.methods_["getstakinginfo"] = [](const RpcServer::Params&) -> std::string { throw std::runtime_error("boom"); };
  EXPECT_EQ(Body("/api/v1/staking"), "{\"code\":-32603,\"message\":\"boom\"}");
  Stub("getstakinginfo", "{\"total_staked_murn\":7.5,\"nested\":{\"a\":1}}");
  // The reply is passed through as it stands, nested object and 7.5 included, while stakinginfo
  // rewrites the same figure to eight decimals.
  EXPECT_EQ(Body("/api/v1/staking"), "{\"total_staked_murn\":7.5,\"nested\":{\"a\":1}}");
  EXPECT_NE(Body("/api/stakinginfo").find("\"total_staked_murn\":7.50000000,"), std::string::npos);
  Stub("getpoolinfo", "{\"pool_balance_murn\":1.00000000,\"entries\":[]}");
  EXPECT_EQ(Body("/api/v1/pool"), "{\"pool_balance_murn\":1.00000000,\"entries\":[]}");
  Stub("getproposals", "[{\"id\":1,\"title\":\"a]\"}]");
  // A bracket inside a string does not end the list; a reply that is not a list becomes [].
  EXPECT_EQ(Body("/api/proposals"), "[{\"id\":1,\"title\":\"a]\"}]");
  Stub("getproposals", "{\"not\":\"a list\"}");
  EXPECT_EQ(Body("/api/proposals"), "[]");
  // A bare number result counts as the stake; an unreadable one as 0.
  Stub("getstake", "2.5");
  EXPECT_NE(Body("/api/mystake?address=" + a_.address).find("\"staked_murn\":2.50000000,"), std::string::npos);
  Stub("getstake", "{\"staked_murn\":\"many\"}");
  EXPECT_NE(Body("/api/mystake?address=" + a_.address).find("\"staked_murn\":0.00000000,"), std::string::npos);
}

TEST_F(ApiTest, TierStatusWritesTheEligibilityAndTierKeys) {
  // A missing address is reported in the body with status 200, not as an HTTP error.
  EXPECT_EQ(Get("/api/tierstatus?address=").status, 200);
  EXPECT_EQ(Body("/api/tierstatus?address="), "{\"error\":\"address required\"}");
  EXPECT_EQ(Body("/api/tierstatus"), "{\"error\":\"address required\"}");
  MinePaying({{a_, 3 * MURN_UNITS}});
  StakingLedger staking;
  TierEngine tiers(&h_.chain, &staking);
  explorer_.tiers_ = &tiers;
  WithRpc();
  Stub("getstake", "{\"address\":\"" + a_.address + "\",\"staked_murn\":1.23456789}");
  Stub("getvalidators", "[{\"pubkey\":\"02ab\",\"address\":\"" + a_.address + "\"}]");
  // The tier fields come from the engine, asked with a_'s P2PKH script in hex.
  const TierInfo info = tiers.GetTier(BytesToHex(a_.GetP2PKHScript()));
  // Staked and held amounts show four decimals: 1.23456789 becomes 1.2346 and 3 MURN 3.0000; a_
  // counts as a validator because its address appears in the getvalidators reply.
  EXPECT_EQ(Body("/api/tierstatus?address=" + a_.address),
            "{\"address\":\"" + a_.address +
                "\",\"blocks_mined\":1,\"staked_murn\":1.2346,\"held_murn\":3.0000,\"is_validator\":true,"
                "\"vault_balance\":" +
                VaultBalance() + "," + TierFieldsJSON(info, "") +
                ",\"req_min_blocks\":0,\"req_min_staked\":0,\"req_min_held\":0,\"req_proposer_held\":0,"
                "\"eligibility\":\"validator_only\"}");
  // With an empty second argument the tier name is written empty.
  EXPECT_NE(TierFieldsJSON(info, "").find("\"tier\":0,\"name\":\"\",\"multiplier\":1.00,\"description\":\""),
            std::string::npos);
  // The address must be the whole text of an "address" value.
  Stub("getvalidators", "[{\"address\":\"" + a_.address + "x\"}]");
  EXPECT_NE(Body("/api/tierstatus?address=" + a_.address).find("\"is_validator\":false"), std::string::npos);
}

// Request text reaches the RPC method as one parameter, whatever it holds.
TEST_F(ApiTest, QueryTextIsOneRpcParameter) {
  WithRpc();
  std::vector<RpcServer::Params> seen;
  // The replacement records every parameter list getstake receives and returns a zero stake.
  rpc_.methods_["getstake"] = [&](const RpcServer::Params& p) {
    seen.push_back(p);
    return std::string("{\"staked_murn\":0}");
  };
  // raw holds a quote, brackets and a comma, the characters that would reshape the parameter list
  // if the request text were pasted into JSON.
  const std::string raw = "a\"],\"x\":[\"";
  Body("/api/mystake?address=" + raw);
  Body("/api/tierstatus?address=" + raw);
  Body("/api/v1/address/" + raw);
  ASSERT_EQ(seen.size(), 3u);
  // All three endpoints pass exactly one parameter, equal to raw.
  for (const auto& p : seen) EXPECT_EQ(p, RpcServer::Params{raw});
}

// The address's transactions of the last 201 blocks with their types.
TEST_F(ApiTest, TransactionHistoryTypesNetsAndFees) {
  const RealKeyPair pool = kit::TestKey(51, false), vault = kit::TestKey(52, false), payee = kit::TestKey(53, false);
  // The built-in addresses are set so the history can tell pool and vault payments apart.
  explorer_.builtins_ = BuiltInAddresses(vault.address, pool.address, kit::TestKey(54, false).address);
  // mine_to sets a block's miner script to k's, so k owns that block's miner coin.
  auto mine_to = [&](const RealKeyPair& k) {
    kit::BlockPlan plan;
    plan.miner_script = k.GetP2PKHScript();
    return h_.Mine(plan);
  };
  const Block b1 = mine_to(a_);
  mine_to(pool);
  mine_to(vault);
  mine_to(vault);
  // coin(h, k) spends the miner coin of height h, signed with k.
  auto coin = [&](uint64_t height, const RealKeyPair& k) { return kit::SpendInput{h_.MinerCoin(height), k}; };
  const kit::SpendInput p = coin(2, pool), v1 = coin(3, vault), v2 = coin(4, vault);
  // The pool pays a_ 1 MURN and keeps the rest; this appears as comine_payout.
  const Transaction comine = kit::SignedSpend({p}, {kit::PayTo(a_, MURN_UNITS), kit::PayTo(pool, p.coin.value - MURN_UNITS)});
  // A vault spend carrying the MURN_DIST|STAKING marker in a zero-value output appears as
  // staking_distribution.
  const Transaction staking = kit::SignedSpend(
      {v1}, {kit::PayTo(a_, MURN_UNITS / 2), TxOutput{0, kit::OpReturnScript("MURN_DIST|STAKING|5")},
             kit::PayTo(vault, v1.coin.value - MURN_UNITS / 2)});
  // A plain vault payment of 7,000 units is a vault_distribution with net 0.00007000.
  const Transaction vault_pay = kit::SignedSpend({v2}, {kit::PayTo(a_, 7000), kit::PayTo(vault, v2.coin.value - 7000)});
  h_.Mine({comine, staking, vault_pay});  // height 5
  const uint64_t fee = 1234;
  const kit::SpendInput mine = coin(1, a_);
  // a_ spends its height-1 coin: 30,000,000 units to payee and change back, leaving 1,234 as fee,
  // so the net is −(30,000,000 + 1,234).
  const Transaction sent = kit::SignedSpend(
      {mine}, {kit::PayTo(payee, 30'000'000), kit::PayTo(a_, mine.coin.value - 30'000'000 - fee)});
  const kit::SpendInput from_pool{kit::CoinOf(comine, 0, 5), a_};
  // Spends the 1 MURN from comine and returns 100,000 units less with an endorsement marker; the
  // 100,000 is the fee and the net −0.00100000.
  const Transaction endorse = kit::SignedSpend(
      {from_pool}, {kit::PayTo(a_, MURN_UNITS - 100'000),
                    TxOutput{0, kit::OpReturnScript("MURN_VALIDATOR|ENDORSE|5|" + std::string(64, 'a') + "|30")}});
  h_.Mine({sent, endorse});  // height 6
  // 144 more blocks bring the tip to 150.
  h_.MineBlocks(144);        // tip 150: heights 150 down to 0 are read

  const std::string id = HashToHex(sent.GetTxID());
  auto rec = [](const std::string& txid, uint64_t h, const std::string& net, const std::string& fee,
                const std::string& type) {
    return "{\"txid\":\"" + txid + "\",\"block_height\":" + std::to_string(h) + ",\"net_murn\":" + net +
           ",\"fee_murn\":" + fee + ",\"type\":\"" + type + "\"}";
  };
  // The coinbase record's net is the last output of block 1's coinbase, a_'s miner reward.
  const uint64_t mined = b1.transactions[0].outputs.back().value;
  // Records come newest height first, and in block order within a height.
  const std::string want =
      "[" + rec(id, 6, "-" + FormatUnits8(30'000'000 + fee), FormatUnits8(fee), "sent") + "," +
      rec(HashToHex(endorse.GetTxID()), 6, "-0.00100000", "0.00100000", "endorsement") + "," +
      rec(HashToHex(comine.GetTxID()), 5, "1.00000000", "0.00000000", "comine_payout") + "," +
      rec(HashToHex(staking.GetTxID()), 5, "0.50000000", "0.00000000", "staking_distribution") + "," +
      rec(HashToHex(vault_pay.GetTxID()), 5, "0.00007000", "0.00000000", "vault_distribution") + "," +
      rec(HashToHex(b1.transactions[0].GetTxID()), 1, FormatUnits8(mined), "0.00000000", "coinbase") + "]";
  ASSERT_EQ(h_.chain.TipHeight(), 150u);
  EXPECT_EQ(Body("/api/txhistory?address=" + a_.address), want);
  EXPECT_EQ(Body("/api/txhistory?myaddress=" + a_.address), want);
  // No address, an unknown one and one with no transactions all give an empty list.
  EXPECT_EQ(Body("/api/txhistory"), "[]");
  EXPECT_EQ(Body("/api/txhistory?address=xyz"), "[]");
  EXPECT_EQ(Body("/api/txhistory?address=" + kit::TestKey(60, false).address), "[]");
  // At tip 201 the window starts at height 1, at tip 202 at height 2.
  h_.MineBlocks(51);
  // With tip 201 the window reaches back 200 heights to 1, so block 1's coinbase is still listed;
  // one block later it is not.
  EXPECT_NE(Body("/api/txhistory?address=" + a_.address).find("\"type\":\"coinbase\""), std::string::npos);
  h_.MineBlocks(1);
  EXPECT_EQ(Body("/api/txhistory?address=" + a_.address).find("\"type\":\"coinbase\""), std::string::npos);
}

// Hostile addresses: bounded, valid JSON, nothing changed.
TEST_F(ApiTest, HostileAddressesGiveValidJsonAndChangeNothing) {
  h_.MineBlocks(2);
  WithRpc();
  Stub("getstake", "{\"staked_murn\":0}");
  Stub("getvalidators", "[]");
  // The digest taken before the requests is compared at the end.
  const std::string before = kit::StateDigest(h_.chain);
  // The addresses include one of 60,000 characters, quotes and backslashes, control bytes, markup,
  // and text that closes a JSON object.
  const std::vector<std::string> addresses = {std::string(60'000, 'M'), "a\"b\\c", std::string("x\x01\x1f\x7f", 4),
                                              "</script><script>alert(1)</script>", "M\"},{\"x\":1"};
  const std::vector<std::string> paths = {"/api/balance?address=", "/api/utxos?address=", "/api/tierstatus?address=",
                                          "/api/mystake?address=", "/api/v1/address/", "/api/v1/balance/",
                                          "/api/v1/tier/"};
  for (const auto& a : addresses) {
    for (const auto& p : paths) {
      const HttpResponse r = Get(p + a);
      // A slash in the query starts new segments: then no endpoint matches.
      EXPECT_EQ(r.status, a.find('/') == std::string::npos || p.find("/v1/") != std::string::npos ? 200 : 404) << p;
      EXPECT_TRUE(JsonCheck::Valid(r.body)) << p << " " << r.body.substr(0, 200);
      // The body may grow to about twice the address length plus fixed overhead, so a long address
      // is not repeated without bound.
      EXPECT_LT(r.body.size(), 2 * a.size() + 2000) << p;
    }
  }
  // Unknown paths also answer with valid JSON.
  for (const auto& a : addresses) EXPECT_TRUE(JsonCheck::Valid(Body("/nothing/" + a)));
  // No request changed the chain's state.
  EXPECT_EQ(kit::StateDigest(h_.chain), before);
}

}  // namespace
}  // namespace murn::explorer::testing
