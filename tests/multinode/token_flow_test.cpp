// The wrapped token end to end: a stock Python client mints and transfers
// through a node that mines only by template and outside miner, its peer
// sees the pooled mint, and the balances survive a restart. No line of the
// node's output holds a private key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/hex.h"
#include "core/token_op.h"
#include "kit/build_paths.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "scenario.h"

namespace murn::kit {
namespace {

std::string Hex(const RealKeyPair& k) { return BytesToHex(k.privkey.data(), k.privkey.size()); }

int RunPython(const std::string& args) {
  const std::string cmd = std::string("python3 ") + SourceDir() + "/tests/multinode/token_flow.py " + args;
  return std::system(cmd.c_str());
}

TEST(TokenFlow, MintAndTransferThroughTemplatesAndAPeer) {
  if (std::system("python3 -c 'import http.client' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  const RealKeyPair issuer = TestKey(90, false), r = TestKey(91, false), s = TestKey(92, false);
  NodeProcess a("A"), b("B");
  NodeOptions with_issuer;
  with_issuer.extra_args = {"--token-issuer", issuer.address};
  ASSERT_TRUE(StartNode(a, {}, with_issuer));
  ASSERT_TRUE(StartNode(b, {a.p2p_address()}));

  const std::string grind = GrindBinary();
  EXPECT_EQ(RunPython("flow " + std::to_string(a.rpc_port()) + " " + a.data_dir() + " " +
                      std::to_string(b.rpc_port()) + " " + b.data_dir() + " " + grind + " " + issuer.address + " " +
                      Hex(issuer) + " " + r.address + " " + Hex(r) + " " + s.address),
            0)
      << a.Tail();

  ASSERT_TRUE(a.Stop());
  a.Restart();
  ASSERT_TRUE(a.WaitReady());
  EXPECT_EQ(RunPython("check " + std::to_string(a.rpc_port()) + " " + a.data_dir() + " " + r.address + " " +
                      s.address),
            0)
      << a.Tail();
  for (const RealKeyPair* k : {&issuer, &r, &s}) EXPECT_EQ(a.CountLines(Hex(*k)), 0u) << Hex(*k);
  ASSERT_TRUE(a.Stop());
  ASSERT_TRUE(b.Stop());
}

// The text behind "key": in the first object of a JSON answer; empty when
// absent.
std::string FirstField(const std::string& json, const std::string& key) {
  const size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "";
  size_t from = at + key.size() + 3;
  if (json[from] == '"') ++from;
  return json.substr(from, json.find_first_of("\",}", from) - from);
}

// A mint whose memo holds bytes that are not UTF-8 arrives on a mined
// block through sendrawtransaction; RPC and the explorer then answer its
// history as UTF-8 JSON that a strict reader takes.
TEST(TokenFlow, IllFormedMemoReachesStrictReadersAsUtf8) {
  if (std::system("python3 -c 'import http.client' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  const RealKeyPair issuer = TestKey(93, false), r = TestKey(94, false);
  NodeProcess a("U");
  NodeOptions mining;
  mining.mine = true;
  mining.extra_args = {"--miner", issuer.address, "--token-issuer", issuer.address};
  ASSERT_TRUE(StartNode(a, {}, mining));
  ASSERT_TRUE(a.WaitForHeight(1, 120s)) << a.Tail();

  const std::optional<std::string> coins = a.Rpc("listunspent", "[\"" + issuer.address + "\"]");
  ASSERT_TRUE(coins && coins->size() > 2) << a.Tail();
  UTXO coin;
  coin.txid = HexToHash(FirstField(*coins, "txid"));
  coin.vout = static_cast<uint32_t>(std::stoul(FirstField(*coins, "vout")));
  coin.value = std::stoull(FirstField(*coins, "value_units"));
  coin.script_pubkey = PayTo(issuer, 0).script_pubkey;
  const std::string memo = "\xC3\x28";
  TokenOpData op{"MINT", "WBTC", issuer.address, r.address, 1.0, memo};
  const Transaction tx = SignedSpend(
      {{coin, issuer}}, {TxOutput{0, OpReturnScript(EncodeTokenOp(op))}, PayTo(issuer, coin.value - 1'000'000)});
  const std::string raw = BytesToHex(tx.Serialize());
  const std::string txid = HashToHex(tx.GetTxID());
  ASSERT_EQ(a.Rpc("sendrawtransaction", "[\"" + raw + "\"]"), std::optional<std::string>("\"" + txid + "\""))
      << a.RpcRaw("sendrawtransaction", "[\"" + raw + "\"]").value_or("no answer");

  const std::string cmd = std::string("python3 ") + SourceDir() + "/tests/multinode/token_memo_check.py " +
                          std::to_string(a.rpc_port()) + " " + a.data_dir() + " " +
                          std::to_string(a.explorer_port()) + " " + txid + " " + r.address + " " +
                          BytesToHex(reinterpret_cast<const uint8_t*>(memo.data()), memo.size());
  EXPECT_EQ(std::system(cmd.c_str()), 0) << a.Tail();
  ASSERT_TRUE(a.Stop());
}

}  // namespace
}  // namespace murn::kit
