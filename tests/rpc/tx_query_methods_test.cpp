// Transaction and output queries, and the refusals of every method with
// parameters: each refusal leaves the tip, the pool and the index as they
// were.
#include <gtest/gtest.h>

#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "chain/chain_test_access.h"
#include "chain/blockchain.h"
#include "chain/mempool.h"
#include "core/address.h"
#include "core/hex.h"
#include "kit/chain_fixture.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "rpc_call_kit.h"
#include "rpc_chain_fixture.h"

namespace murn {
namespace {

using rpc_kit::Call;
using rpc_kit::Err;
using rpc_kit::Field;
using rpc_kit::Ok;
using rpc_kit::Q;

class TxQueries : public rpc_kit::RpcChainFixture {
 protected:  Transaction Pay(uint64_t height, const std::vector<TxOutput>& outs) {
    return kit::SignedSpend({kit::SpendInput{h().MinerCoin(height), h().miner}}, outs);
  }
  std::string Id(const Transaction& tx) { return HashToHex(tx.GetTxID()); }

};

// Block 3 is the tip, so its coinbase has 1 confirmation. Its input is shown as the zero txid at
// vout 4294967295, and values as coins with 8 decimals.
TEST_F(TxQueries, TransactionsByIdAndTheirOutputs) {
  h().MineBlocks(2);
  const Block b3 = h().Mine();
  const Transaction coinbase = b3.transactions[0];
  const std::string zeros(64, '0');
  std::string want = R"({"txid":")" + Id(coinbase) + R"(","block_height":3,"block_hash":")" +
                     HashToHex(b3.GetHash()) + R"(","time":)" + std::to_string(b3.header.time) +
                     R"(,"coinbase":true,"vin":[{"txid":")" + zeros + R"(","vout":4294967295}],"vout":[)";
  for (size_t n = 0; n < coinbase.outputs.size(); ++n) {
    want += std::string(n ? "," : "") + R"({"n":)" + std::to_string(n) + R"(,"value":)" +
            JsonBuilder::Float(static_cast<double>(coinbase.outputs[n].value) / 1e8, 8) + R"(,"address":")" +
            ScriptToAddress(coinbase.outputs[n].script_pubkey, false) + "\"}";
  }
  EXPECT_EQ(Call(rpc_, "gettransaction", Q(Id(coinbase))), Ok(want + R"(],"confirmations":1})"));
  h().MineBlocks(1);
  EXPECT_EQ(Field(Call(rpc_, "gettransaction", Q(Id(coinbase))), "confirmations"), "2");

  // A pooled payment is not found; the output it spends still answers.
  const Transaction t = Pay(1, {kit::PayTo(kit::TestKey(2), 7000)});
  // The payment is only pooled, so its output 0 is not yet in the chain's output set.
  ASSERT_EQ(pool_.Add(t, 0, 4, chain()), Mempool::Accepted);
  // gettransaction finds only transactions in blocks, not ones in the pool.
  EXPECT_EQ(Call(rpc_, "gettransaction", Q(Id(t))), Err(-32603, "Transaction not found"));
  const UTXO spent_in_pool = h().MinerCoin(1);
  // gettxout reads the chain's outputs and ignores the pool, so the coin the pooled payment spends
  // still answers. Confirmations are 4: tip 4 - height 1 + 1.
  const std::string out = Call(rpc_, "gettxout", Q(HashToHex(spent_in_pool.txid)) + "," + std::to_string(spent_in_pool.vout));
  EXPECT_EQ(out, Ok(R"({"txid":")" + HashToHex(spent_in_pool.txid) + R"(","vout":)" + std::to_string(spent_in_pool.vout) +
                    R"(,"value":)" + JsonBuilder::Float(static_cast<double>(spent_in_pool.value) / 1e8, 8) +
                    R"(,"value_units":)" + std::to_string(spent_in_pool.value) +
                    R"(,"confirmations":4,"coinbase":false})"));
  h().Mine({t});
  EXPECT_EQ(Field(Call(rpc_, "gettransaction", Q(Id(t))), "confirmations"), "1");
  // Once the payment is mined its input coin is spent and gettxout returns null.
  EXPECT_EQ(Call(rpc_, "gettxout", Q(HashToHex(spent_in_pool.txid)) + "," + std::to_string(spent_in_pool.vout)),
            Ok("null"));
  // Index texts are 32-bit decimal numbers, read whole.
  struct Index {
    const char* text;
    const char* answer;
  };
  // " 0 " reads as 0 and returns the 7000-unit output. A sign, hex or a minus refuse with -32602.
  // 4294967296, one past 32 bits, refuses with -32603. The bare number 1 is read but names no
  // output of t, so the answer is null.
  for (const Index c : {Index{"\"0\"", "7000"}, Index{"\" 0 \"", "7000"}, Index{"\" +0x\"", "stoul"},
                        Index{"\"-1\"", "stoul"}, Index{"\"4294967296\"", nullptr}, Index{"1", "null"}}) {
    const std::string answer = Call(rpc_, "gettxout", Q(Id(t)) + "," + c.text);
    if (!c.answer) {
      EXPECT_EQ(answer, Err(-32603, "stoul")) << c.text;
    } else if (std::string(c.answer) == "stoul") {
      EXPECT_EQ(answer, Err(-32602, "stoul")) << c.text;
    } else if (std::string(c.answer) == "null") {
      EXPECT_EQ(answer, Ok("null")) << c.text;
    } else {
      EXPECT_EQ(Field(answer, "value_units"), c.answer) << c.text;
    }
  }
}

TEST_F(TxQueries, UtxoSumFollowsCommitsAndSwitches) {
  // Recounts the UTXO set directly. utxo_count is checked against the number of distinct scripts,
  // not of outputs.
  auto expect_balanced = [&](const char* when) {
    const std::string s = Call(rpc_, "getutxosum");
    SCOPED_TRACE(when);
    // Recount from the set itself.
    uint64_t total = 0;
    std::set<Bytes> scripts;
    chain().VisitUtxos([&](const UTXO& u) {
      total += u.value;
      scripts.insert(u.script_pubkey);
    });
    EXPECT_EQ(Field(s, "utxo_sum_murn"), JsonBuilder::Float(static_cast<double>(total) / 1e8, 8));
    EXPECT_EQ(Field(s, "utxo_count"), std::to_string(scripts.size()));
    EXPECT_EQ(Field(s, "height"), std::to_string(chain().TipHeight()));
  };
  h().MineBlocks(3);
  expect_balanced("after commits");
  // Ten outputs to two addresses.
  std::vector<TxOutput> outs;
  for (int i = 0; i < 10; ++i) outs.push_back(kit::PayTo(kit::TestKey(2 + i % 2), 1000));
  const Transaction t = Pay(1, outs);
  const Block a4 = h().Mine({t});
  expect_balanced("after a fan-out");
  // Two blocks on a side branch from block 3 outgrow the main branch, which has a4 at height 4, so
  // the chain switches and drops t.
  kit::BlockPlan side;
  side.parent = chain().GetBlock(3).GetHash();
  side.tag = "b";
  const Block b4 = h().Make(side);
  ASSERT_TRUE(h().Accept(b4).accepted);
  side.parent = b4.GetHash();
  ASSERT_TRUE(h().Accept(h().Make(side)).accepted);
  expect_balanced("after a switch");

  // Ten outputs held by two addresses, on a chain of their own.
  Blockchain lone;
  // Clearing first leaves the set holding only the ten outputs added next.
  ChainTestAccess(lone).ClearUtxos();
  for (uint32_t i = 0; i < 10; ++i) {
    ChainTestAccess(lone).AddUtxo(UTXO{Bytes32{}, i, 10'000'000, kit::TestKey(2 + i % 2).GetP2PKHScript(), 1});
  }
  ChainTestAccess(lone).SetIssuedSupply(150'000'000);
  RpcServer rpc(&lone, nullptr, nullptr);
  // Ten outputs of 0.1 coin sum to 1 coin against an issued supply of 1.5, so diff is -0.5 (sum
  // minus supply) and the set is not balanced. The ten outputs count as 2 because only two scripts
  // hold them.
  EXPECT_EQ(Call(rpc, "getutxosum"), Ok(R"({"utxo_sum_murn":1.00000000,"supply_murn":1.50000000,)"
                                        R"("diff_murn":-0.50000000,"utxo_count":2,"height":0,"balanced":false})"));
}

// Every refusal of the methods with parameters, on a chain with a pooled
// payment: the answer, and nothing changed.
TEST_F(TxQueries, RefusalsChangeNothing) {
  h().MineBlocks(3);
  const Transaction pooled = Pay(2, {kit::PayTo(kit::TestKey(2), 7000)});
  ASSERT_EQ(pool_.Add(pooled, 0, 3, chain()), Mempool::Accepted);
  const Block older = chain().GetBlock(3);
  kit::BlockPlan on_tip;
  on_tip.skip_pow = true;
  // PoW is skipped, then the nonce is raised until the header fails the PoW check. The block
  // builds on the tip yet is rejected by validation.
  Block unsolved = h().Make(on_tip);
  while (Blockchain::VerifyBlockPoW(unsolved)) ++unsolved.header.nonce;
  // The id is of a pooled transaction, which gettransaction does not find.
  const std::string id = Q(HashToHex(pooled.GetTxID()));
  const std::string big(10'000, 'a');
  struct Case {
    const char* method;
    std::string params;
    int code;
    const char* message;
  };
  const Case cases[] = {
      {"getminerinfo", "", -32602, "Missing address"},
      {"getblocktemplate", "", -32602, "Usage: getblocktemplate <miner_address>"},
      {"getblocktemplate", Q("xyz"), -32602, "Invalid miner address"},
      {"getblocktemplate", Q(big), -32602, "Invalid miner address"},
      {"getblocktemplate", "5", -32602, "Invalid miner address"},
      {"submitblock", "", -32602, "Usage: submitblock <block_hex>"},
      {"submitblock", Q("zz"), -32602, "stoi"},
      {"submitblock", Q("00"), -32603, "Failed to deserialize block"},
      {"submitblock", "true", -32602, "stoi"},
      // A zero header with no transactions reads as a block on a zero parent.
      {"submitblock", Q(std::string(2'000'000, '0')), -32603, "Block does not extend current tip (stale template)"},
      {"submitblock", Q(BytesToHex(older.Serialize())), -32603, "Block does not extend current tip (stale template)"},
      {"submitblock", Q(BytesToHex(unsolved.Serialize())), -32603, "Block rejected by chain validation"},
      {"gettransaction", "", -32602, "Missing txid"},
      {"gettransaction", id, -32603, "Transaction not found"},
      {"gettransaction", Q("zz"), -32603, "Transaction not found"},
      {"gettransaction", Q(big), -32603, "Transaction not found"},
      {"gettxout", id, -32602, "Missing txid and vout"},
      {"gettxout", id + "," + Q("x"), -32602, "stoul"},
      {"gettxout", id + "," + Q("4294967296"), -32603, "stoul"},
      {"gettxout", id + ",null", -32602, "stoul"},
      {"gettxout", id + ",[1]", -32602, "Parameters must be strings, numbers, true, false or null"},
      {"getminerinfo", "{}", -32602, "Parameters must be strings, numbers, true, false or null"},
  };
  for (const auto& c : cases) {
    // Chain digest, index size and pool ids are taken before each call, so a change is pinned to
    // the call that made it.
    const std::string chain_before = kit::StateDigest(chain());
    const size_t index_before = chain().TxIndexSize().entries;
    const auto pool_before = pool_.GetTxIds();
    EXPECT_EQ(Call(rpc_, c.method, c.params), Err(c.code, c.message)) << c.method << " " << c.params.substr(0, 40);
    EXPECT_EQ(kit::StateDigest(chain()), chain_before) << c.method;
    EXPECT_EQ(chain().TxIndexSize().entries, index_before);
    EXPECT_EQ(pool_.GetTxIds(), pool_before);
  }

  Blockchain empty;
  RpcServer rpc(&empty, nullptr, nullptr);
  // A default-built chain makes getblocktemplate refuse even with a valid miner address.
  EXPECT_EQ(Call(rpc, "getblocktemplate", Q(kit::TestKey(1).address)), Err(-32603, "Chain not ready"));
}

}  // namespace
}  // namespace murn
