// The block query methods over a regression-test chain: a few blocks, a
// payment with an OP_RETURN output, a side branch and a vault-only coinbase.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/address.h"
#include "core/constants.h"
#include "core/hex.h"
#include "kit/chain_fixture.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "rpc/json_builder.h"
#include "rpc/rpc_server.h"
#include "rpc_call_kit.h"

namespace murn {
namespace {

using rpc_kit::Call;
using rpc_kit::Err;
using rpc_kit::Field;
using rpc_kit::Ok;
using rpc_kit::Q;

// Prints a hash in the same hex form the methods answer with, so expected answers can be built
// from chain objects.
std::string Hex(const Bytes32& h) { return HashToHex(h); }
// Goes through unsigned char because std::toupper is undefined for negative char values; it is
// used to show that hash lookup ignores case.
std::string Upper(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The genesis hash the fixture's chain must produce. AnswersPinnedByteForByte asserts it first, so
// a changed genesis fails there and not in every comparison after it.
const char* kGenesisHash = "88b0b53fefe1de759d0656084dfcece89840e4d98914c9efb5a0213ce3f2983d";

class GenesisOnlyTest : public kit::ChainFixture {
 protected:
  void SetUp() override {
    kit::ChainFixture::SetUp();
    // The server member is built with a null chain before the fixture's chain exists, so it is
    // pointed at the chain only after the fixture's own SetUp has made it.
    rpc_.chain_ = &chain();
  }
  RpcServer rpc_{nullptr, nullptr, nullptr};
};

// Each genesis answer is compared as one whole string, so field order, quoting and the
// eight-decimal amounts are all pinned.
TEST_F(GenesisOnlyTest, AnswersPinnedByteForByte) {
  const Block g = chain().GetBlock(0);
  ASSERT_EQ(Hex(g.GetHash()), kGenesisHash);
  const std::string id = Hex(g.transactions[0].GetTxID());
  const std::string zeros(64, '0');

  // The envelope is written out in full once: numeric id 1, the result, then a null error.
  EXPECT_EQ(Call(rpc_, "getblockcount"), R"({"jsonrpc":"2.0","id":1,"result":0,"error":null})");
  EXPECT_EQ(Call(rpc_, "getbestblockhash"), Ok(Q(kGenesisHash)));
  EXPECT_EQ(Call(rpc_, "getblockhash", "0"), Ok(Q(kGenesisHash)));
  // With nothing issued, the chain reports the bootstrap phase, staking inactive, and a zero
  // supply and vault balance.
  EXPECT_EQ(Call(rpc_, "getblockchaininfo"),
            Ok(R"({"chain":"bootstrap","blocks":0,"supply":0.00000000,"supply_units":0,"max_supply":21000000,)"
               R"("phase":"bootstrap","staking_active":false,"min_miners":1,"best_block_hash":")" +
               std::string(kGenesisHash) + R"(","vault_balance":0.00000000})"));
  // getblock quotes bits as a string and gives 64 zeros as the genesis parent hash.
  EXPECT_EQ(Call(rpc_, "getblock", Q(kGenesisHash)),
            Ok(R"({"hash":")" + std::string(kGenesisHash) +
               R"(","height":0,"time":1751328000,"bits":"520159231","nonce":97009,"merkleroot":")" + id +
               R"(","previousblockhash":")" + zeros + R"(","tx":[")" + id + R"("],"ntx":1})"));
  // The coinbase input points at a zero txid with vout 4294967295, the largest 32-bit value; its
  // single output is worth 0 and has no address.
  EXPECT_EQ(Call(rpc_, "getblockfull", Q(kGenesisHash)),
            Ok(R"({"hash":")" + std::string(kGenesisHash) + R"(","height":0,"time":1751328000,"tx":[{"txid":")" +
               id + R"(","coinbase":true,"vin":[{"txid":")" + zeros +
               R"(","vout":4294967295}],"vout":[{"n":0,"value":0.00000000,"address":""}]}],"ntx":1})"));
  // getblockbyheight prints bits as a bare number and adds reward, miner and winner, which are
  // zero or empty for genesis.
  EXPECT_EQ(Call(rpc_, "getblockbyheight", "0"),
            Ok(R"({"hash":")" + std::string(kGenesisHash) +
               R"(","height":0,"time":1751328000,"nonce":97009,"bits":520159231,"tx":[")" + id +
               R"("],"ntx":1,"reward":0.00000000,"miner":"","winner":""})"));
}

// -32602 marks bad parameters and -32603 an internal error. The two height methods refuse
// differently. getblockhash judges the text itself and answers "Invalid height". getblockbyheight
// passes on the message of the exception std::stoull throws: -32602 for text that is no number,
// and -32603 when 21 digits overflow 64 bits. A hash that is not hex, like "zz", is simply not
// found.
TEST_F(GenesisOnlyTest, RefusalsCarryTheirCodesAndTexts) {
  struct Case {
    const char* method;
    std::string params;
    int code;
    const char* message;
  };
  const std::string digits21 = "123456789012345678901";
  const std::vector<Case> cases = {
      {"getblockhash", "1", -32603, "Block height out of range"},
      {"getblockhash", "\"-1\"", -32602, "Invalid height"},
      {"getblockhash", "", -32602, "Missing height"},
      {"getblockhash", "\"abc\"", -32602, "Invalid height"},
      {"getblockhash", "\"\"", -32602, "Invalid height"},
      {"getblockhash", Q(digits21), -32602, "Invalid height"},
      {"getblockbyheight", "1", -32603, "Height out of range"},
      {"getblockbyheight", "", -32602, "Missing height"},
      {"getblockbyheight", "\"abc\"", -32602, "stoull"},
      {"getblockbyheight", Q(digits21), -32603, "stoull"},
      {"getblock", "", -32602, "Missing block hash"},
      {"getblockfull", "", -32602, "Missing block hash"},
      {"getblock", Q(std::string(64, '0')), -32603, "Block not found"},
      {"getblockfull", "\"zz\"", -32603, "Block not found"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Call(rpc_, c.method, c.params), Err(c.code, c.message)) << c.method << " " << c.params;
}

// std::stoull on its own would accept "+0" and would stop at the first non-digit of "0abc", "0x0"
// and "0.0". These refusals therefore show that both methods check the whole text.
TEST_F(GenesisOnlyTest, HeightTextIsReadWhole) {
  // Blanks around the digits are taken; a sign or any text after them is not.
  for (const char* text : {"\" 0\"", "\"0 \"", "\"00\""}) {
    EXPECT_EQ(Call(rpc_, "getblockhash", text), Ok(Q(kGenesisHash))) << text;
    EXPECT_EQ(Field(Call(rpc_, "getblockbyheight", text), "hash"), Q(kGenesisHash)) << text;
  }
  for (const char* text : {"\"+0\"", "\"0abc\"", "\"0x0\"", "\"0.0\""}) {
    EXPECT_EQ(Call(rpc_, "getblockhash", text), Err(-32602, "Invalid height")) << text;
    EXPECT_EQ(Call(rpc_, "getblockbyheight", text), Err(-32602, "stoull")) << text;
  }
  // Parameters beyond the first are ignored.
  EXPECT_EQ(Call(rpc_, "getblockhash", "0,\"x\""), Ok(Q(kGenesisHash)));
}

// Without a chain, every block method answers "Chain not ready" before it looks at its parameter,
// even "0", which would otherwise be valid.
TEST(BlockQueriesWithoutChain, EveryMethodAnswersChainNotReady) {
  RpcServer rpc(nullptr, nullptr, nullptr);
  for (const char* method : {"getblockchaininfo", "getblockcount", "getbestblockhash", "getblockfull", "getblockhash",
                             "getblock", "getblockbyheight"})
    EXPECT_EQ(Call(rpc, method, "\"0\""), Err(-32603, "Chain not ready")) << method;
}

// With no genesis, the count and tip hash fall back to 0 and 64 zeros, yet height 0 cannot be
// looked up. Here getblockbyheight uses getblockhash's "Block height out of range" wording, unlike
// its "Height out of range" on a filled chain.
TEST(BlockQueriesOnEmptyChain, TipIsZeroDigitsAndNoHeightResolves) {
  kit::ChainHarness h;  // no genesis
  RpcServer rpc(&h.chain, nullptr, nullptr);
  EXPECT_EQ(Call(rpc, "getblockcount"), Ok("0"));
  EXPECT_EQ(Call(rpc, "getbestblockhash"), Ok(Q(std::string(64, '0'))));
  EXPECT_EQ(Field(Call(rpc, "getblockchaininfo"), "best_block_hash"), Q(std::string(64, '0')));
  // The tip height says 0, but the chain holds nothing there.
  EXPECT_EQ(Call(rpc, "getblockhash", "0"), Err(-32603, "Block height out of range"));
  EXPECT_EQ(Call(rpc, "getblockbyheight", "0"), Err(-32603, "Block height out of range"));
}

// Genesis, 1: plain, 2: a payment with an OP_RETURN output, a side block on
// 1, then up to 100, whose coinbase pays only the vault. Built once: the
// methods only read.
class BlockQueriesTest : public ::testing::Test {
 protected:
  // Built once for the whole suite behind static pointers, so every test shares one chain and must
  // leave it as found.
  static void SetUpTestSuite() {
    h_ = new kit::ChainHarness();
    h_->InsertGenesis();
    h_->MineBlocks(1);
    // The payment spends block 1's miner coin into 5,000 units for test key 1 plus a zero-value
    // OP_RETURN output, and is mined as block 2.
    payment_ = new Transaction(kit::SignedSpend(
        {{h_->MinerCoin(1), h_->miner}}, {kit::PayTo(kit::TestKey(1), 5'000), TxOutput{0, kit::OpReturnScript("hi")}}));
    h_->Mine({*payment_});
    // The side block's parent is block 1, so it competes with block 2 at height 2. It is accepted
    // and known, but the active chain keeps the payment block.
    kit::BlockPlan side;
    side.parent = h_->chain.GetBlock(1).GetHash();
    side.tag = "side";
    side_ = new Block(h_->Make(side));
    ASSERT_TRUE(h_->Accept(*side_).accepted) << h_->err.Peek();
    // The rest without a nonce search; acceptance then skips the split
    // check, which the kit's coinbases meet anyway.
    for (int height = 3; height <= 100; ++height) {
      kit::BlockPlan plan;
      plan.skip_pow = true;
      h_->Mine(plan);
    }
  }
  // Frees what SetUpTestSuite allocated: the side block and the payment first, then the harness
  // that made them.
  static void TearDownTestSuite() {
    delete side_;
    delete payment_;
    delete h_;
  }
  const Blockchain& chain() const { return h_->chain; }

  static kit::ChainHarness* h_;
  static Transaction* payment_;
  static Block* side_;
  // Each test gets its own server over the shared chain.
  RpcServer rpc_{&h_->chain, nullptr, nullptr};
};

kit::ChainHarness* BlockQueriesTest::h_ = nullptr;
Transaction* BlockQueriesTest::payment_ = nullptr;
Block* BlockQueriesTest::side_ = nullptr;

TEST_F(BlockQueriesTest, TipAndHeights) {
  ASSERT_EQ(chain().TipHeight(), 100u);
  EXPECT_EQ(Call(rpc_, "getblockcount"), Ok("100"));
  EXPECT_EQ(Call(rpc_, "getbestblockhash"), Ok(Q(Hex(chain().Tip().GetHash()))));
  // Both ends of the chain and points between them must match the chain's own hash at that height.
  for (uint64_t height : {0, 1, 2, 57, 100})
    EXPECT_EQ(Call(rpc_, "getblockhash", std::to_string(height)), Ok(Q(Hex(chain().GetBlock(height).GetHash()))));
  EXPECT_EQ(Call(rpc_, "getblockhash", "101"), Err(-32603, "Block height out of range"));
  // The two methods word the same out-of-range case differently.
  EXPECT_EQ(Call(rpc_, "getblockbyheight", "101"), Err(-32603, "Height out of range"));
}

TEST_F(BlockQueriesTest, GetBlockFindsActiveBlocksByLenientHash) {
  const Block b = chain().GetBlock(2);
  const std::string hash = Hex(b.GetHash());
  const std::string answer = Call(rpc_, "getblock", Q(hash));
  std::vector<std::string> ids;
  for (const auto& tx : b.transactions) ids.push_back(Q(Hex(tx.GetTxID())));
  // Keys come in this fixed order, and bits is quoted while time and nonce are bare.
  EXPECT_EQ(answer, Ok(JsonBuilder::Object({{"hash", Q(hash)},
                                            {"height", "2"},
                                            {"time", std::to_string(b.header.time)},
                                            {"bits", Q(std::to_string(b.header.bits))},
                                            {"nonce", std::to_string(b.header.nonce)},
                                            {"merkleroot", Q(Hex(b.header.merkle_root))},
                                            {"previousblockhash", Q(Hex(chain().GetBlock(1).GetHash()))},
                                            {"tx", JsonBuilder::Array(ids)},
                                            {"ntx", "2"}})));
  // Upper-case hex finds the same block and gives an identical answer.
  EXPECT_EQ(Call(rpc_, "getblock", Q(Upper(hash))), answer);
  // An odd last digit is dropped, so one digit too many still matches.
  EXPECT_EQ(Call(rpc_, "getblock", Q(hash + "f")), answer);
  // The side branch's block is known to the chain but not active.
  ASSERT_TRUE(chain().IsKnownBlock(side_->GetHash()));
  // The side block is known to the chain but sits off the active branch, so both hash lookups
  // refuse it.
  for (const char* method : {"getblock", "getblockfull"})
    EXPECT_EQ(Call(rpc_, method, Q(Hex(side_->GetHash()))), Err(-32603, "Block not found")) << method;
}

// Only bits differs in form between asking by hash and asking by height; the other shared fields
// must match text for text.
TEST_F(BlockQueriesTest, BitsQuotedByHashAndBareByHeight) {
  for (uint64_t height : {1, 100}) {
    const Block b = chain().GetBlock(height);
    const std::string by_hash = Call(rpc_, "getblock", Q(Hex(b.GetHash())));
    const std::string by_height = Call(rpc_, "getblockbyheight", std::to_string(height));
    const std::string bits = std::to_string(b.header.bits);
    EXPECT_EQ(Field(by_hash, "bits"), Q(bits));
    EXPECT_EQ(Field(by_height, "bits"), bits);
    for (const char* key : {"hash", "height", "time", "nonce", "tx", "ntx"})
      EXPECT_EQ(Field(by_hash, key), Field(by_height, key)) << key;
  }
}

TEST_F(BlockQueriesTest, GetBlockFullDecodesEveryTransaction) {
  const Block b = chain().GetBlock(2);
  const Transaction& cb = b.transactions[0];
  const UTXO spent = h_->MinerCoin(1);
  ASSERT_EQ(b.transactions[1].GetTxID(), payment_->GetTxID());
  // Builds a vout array the way getblockfull prints it: units divided by 1e8 with eight decimals,
  // and the address in main-network form. So the OP_RETURN output shows 0 and an empty address.
  auto vout_of = [](const Transaction& tx) {
    std::vector<std::string> outs;
    for (size_t n = 0; n < tx.outputs.size(); ++n)
      outs.push_back(JsonBuilder::Object(
          {{"n", std::to_string(n)},
           {"value", JsonBuilder::Float(static_cast<double>(tx.outputs[n].value) / 1e8, 8)},
           {"address", Q(ScriptToAddress(tx.outputs[n].script_pubkey, false))}}));
    return JsonBuilder::Array(outs);
  };
  const std::string coinbase = JsonBuilder::Object(
      {{"txid", Q(Hex(cb.GetTxID()))},
       {"coinbase", "true"},
       {"vin", R"([{"txid":")" + std::string(64, '0') + R"(","vout":4294967295}])"},
       {"vout", vout_of(cb)}});
  const std::string pay_address = PubKeyToAddress(kit::TestKey(1).pubkey, false);
  // The payment's single input names the outpoint it spent, block 1's miner coin, instead of the
  // coinbase's zero txid.
  const std::string payment = JsonBuilder::Object(
      {{"txid", Q(Hex(payment_->GetTxID()))},
       {"coinbase", "false"},
       {"vin", R"([{"txid":")" + Hex(spent.txid) + R"(","vout":)" + std::to_string(spent.vout) + "}]"},
       {"vout", R"([{"n":0,"value":0.00005000,"address":")" + pay_address +
                    R"("},{"n":1,"value":0.00000000,"address":""}])"}});
  EXPECT_EQ(Call(rpc_, "getblockfull", Q(Hex(b.GetHash()))),
            Ok(R"({"hash":")" + Hex(b.GetHash()) + R"(","height":2,"time":)" + std::to_string(b.header.time) +
               R"(,"tx":[)" + coinbase + "," + payment + R"(],"ntx":2})"));
  // Coinbase outputs carry the main-network address of the testnet-form key.
  EXPECT_NE(vout_of(cb).find(ScriptToAddress(h_->miner.GetP2PKHScript(), false)), std::string::npos);
}

TEST_F(BlockQueriesTest, RewardAndMinerFromTheCoinbase) {
  // Block 1's miner and winner are both the address of its coinbase payee, read in main-network
  // form.
  const std::string miner = ScriptToAddress(h_->miner.GetP2PKHScript(), false);
  const std::string reward = JsonBuilder::Float(static_cast<double>(BLOCK_REWARD_UNITS) / 1e8, 8);
  const std::string plain = Call(rpc_, "getblockbyheight", "1");
  EXPECT_EQ(Field(plain, "reward"), reward);  // vault share included
  EXPECT_EQ(Field(plain, "miner"), Q(miner));
  EXPECT_EQ(Field(plain, "winner"), Q(miner));

  // Block 100's coinbase has a single output, paid to the vault. reward stays the full amount,
  // while miner and winner come back empty.
  const Block vault_only = chain().GetBlock(100);
  ASSERT_EQ(vault_only.transactions[0].outputs.size(), 1u);
  ASSERT_EQ(ScriptToAddress(vault_only.transactions[0].outputs[0].script_pubkey, false), VAULT_ADDRESS);
  const std::string answer = Call(rpc_, "getblockbyheight", "100");
  // Compares the whole tail of the answer from reward to the closing envelope, so nothing may
  // follow winner.
  EXPECT_EQ(answer.substr(answer.find(",\"reward\":")),
            ",\"reward\":" + reward + R"(,"miner":"","winner":""},"error":null})");
}

// The vault balance is summed from every coinbase output paid to VAULT_ADDRESS at heights 0 to
// 100; the chain field repeats the phase.
TEST_F(BlockQueriesTest, ChainInfoFollowsTheActivationSupply) {
  const uint64_t issued = chain().IssuedSupply();
  ASSERT_GT(issued, 0u);
  uint64_t vault = 0;
  for (uint64_t height = 0; height <= 100; ++height) {
    const Block b = chain().GetBlock(height);
    for (const auto& out : b.transactions[0].outputs)
      if (out.script_pubkey == AddressToScript(VAULT_ADDRESS)) vault += out.value;
  }
  auto coins = [](uint64_t units) { return JsonBuilder::Float(static_cast<double>(units) / 1e8, 8); };
  auto expected = [&](const char* phase, const char* active) {
    return Ok(JsonBuilder::Object({{"chain", Q(phase)},
                                   {"blocks", "100"},
                                   {"supply", coins(issued)},
                                   {"supply_units", std::to_string(issued)},
                                   {"max_supply", "21000000"},
                                   {"phase", Q(phase)},
                                   {"staking_active", active},
                                   {"min_miners", "1"},
                                   {"best_block_hash", Q(Hex(chain().Tip().GetHash()))},
                                   {"vault_balance", coins(vault)}}));
  };
  // Staking turns on once the issued supply reaches the activation supply. Equal values give
  // standard, and an activation supply one unit above the issued supply gives bootstrap. The saved
  // value is restored because later tests read the same shared chain.
  Blockchain& writable = h_->chain;
  const uint64_t saved = writable.StakingActivationSupply();
  writable.SetStakingActivationSupply(issued);
  EXPECT_EQ(Call(rpc_, "getblockchaininfo"), expected("standard", "true"));
  writable.SetStakingActivationSupply(issued + 1);
  EXPECT_EQ(Call(rpc_, "getblockchaininfo"), expected("bootstrap", "false"));
  writable.SetStakingActivationSupply(saved);
}

// Queries racing block acceptance: every answer is whole, and no handler
// holds the read lock across two queries (with a writer queued on the
// writer-preferring lock, that would hang).
TEST(BlockQueriesUnderCommits, ReadersRunWhileBlocksArrive) {
  // Three readers loop until done while this thread mines 30 blocks. Any answer with an error, a
  // count that goes backwards, or a reported height that then fails to resolve adds to bad.
  kit::ChainHarness h;
  h.InsertGenesis();
  RpcServer rpc(&h.chain, nullptr, nullptr);
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (const char* method : {"getblockchaininfo", "getbestblockhash", "getblockcount"}) {
    readers.emplace_back([&, method] {
      uint64_t last = 0;
      while (!done) {
        const std::string a = Call(rpc, method);
        if (a.find(",\"error\":null}") == std::string::npos) ++bad;
        if (std::string(method) == "getblockcount") {
          const uint64_t n = std::stoull(Field(a, "result"));
          if (n < last) ++bad;
          last = n;
          // Blocks are only added here, so a height just reported must still resolve.
          const std::string by = Call(rpc, "getblockbyheight", std::to_string(n));
          if (by.find(",\"error\":null}") == std::string::npos) ++bad;
        }
      }
    });
  }
  for (int i = 0; i < 30; ++i) {
    kit::BlockPlan plan;
    plan.skip_pow = true;
    h.Mine(plan);
  }
  // done is set only after all 30 blocks, so the readers overlap every commit; join waits for
  // their last loop.
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  // Starting from genesis at height 0, thirty mined blocks put the tip at 30.
  EXPECT_EQ(Call(rpc, "getblockcount"), Ok("30"));
}

}  // namespace
}  // namespace murn
