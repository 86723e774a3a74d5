// The token methods: the reads, and mints and transfers built, signed and
// pooled as real transactions, fed to the ledger once mined.
#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "chain/op_return_tx.h"
#include "core/token_op.h"
#include "token_rpc_fixture.h"
#include "rpc/rpc_operation_tx.h"

namespace murn::rpctest {
namespace {

// One coin in base units, used only for the funding amounts below.
constexpr uint64_t kCoin = 100'000'000;
using Params = RpcServer::Params;

class TokenMethodsTest : public TokenRpcFixture {
 protected:
  // The handler called directly, so that any byte reaches it; the answer as
  // the dispatcher would write it.
  std::string Invoke(const std::string& method, const Params& params) {
    // Calls the handler directly, bypassing the request reader, so bytes such as a NUL reach it.
    // std::invalid_argument maps to -32602 and any other exception to -32603, as the dispatcher
    // maps them.
    try {
      return Ok(rpc_.methods_.at(method)(params));
    } catch (const std::invalid_argument& e) {
      return Err(-32602, e.what());
    } catch (const std::exception& e) {
      return Err(-32603, e.what());
    }
  }
  std::string Mint(const RealKeyPair& to, const std::string& amount) {
    // Mints as the issuer, signed with the issuer's key as the sixth parameter, with an empty memo
    // in the fifth.
    return Invoke("minttoken", {"WBTC", issuer_.address, to.address, amount, "", KeyHex(issuer_)});
  }
  std::string Send(const RealKeyPair& from, const RealKeyPair& to, const std::string& amount) {
    // Each transfer is signed with the sender's own key, so a refusal comes from the handler's
    // checks rather than a key mismatch.
    return Invoke("sendtoken", {"WBTC", from.address, to.address, amount, "", KeyHex(from)});
  }
  // The id of a successful write answer.
  static std::string IdOf(const std::string& answer) {
    // A successful write answers with a quoted 64-character id right after this head.
    const std::string head = R"({"jsonrpc":"2.0","id":1,"result":")";
    EXPECT_EQ(answer.rfind(head, 0), 0u) << answer;
    // An answer no longer than head plus 64 gives an empty id, so ASSERT_NE(IdOf(...), "") catches
    // a refusal.
    return answer.size() > head.size() + 64 ? answer.substr(head.size(), 64) : "";
  }

  const RealKeyPair r_ = kit::TestKey(32, false);
  const RealKeyPair s_ = kit::TestKey(33, false);
};

TEST_F(TokenMethodsTest, ReadsOfAFreshLedgerAndOfNone) {
  const std::string a = r_.address;
  // A fresh ledger knows one token, WBTC, with zero supply. With an address, getonchainstatus
  // reports the WBTC balance by default, and a named token even when that token is unknown, as XYZ
  // shows.
  EXPECT_EQ(Call("gettokens"),
            Ok(R"([{"id":"WBTC","name":"Wrapped Bitcoin","issuer":")" + issuer_.address + R"(","supply":0.00000000}])"));
  EXPECT_EQ(Call("getonchainstatus"), Ok(R"([{"id":"WBTC","name":"Wrapped Bitcoin","supply":0.00000000}])"));
  EXPECT_EQ(Call("getonchainstatus", Q(a)), Ok(R"({"token":"WBTC","address":")" + a + R"(","balance":0.00000000})"));
  EXPECT_EQ(Call("getonchainstatus", Q(a) + R"(,"XYZ")"),
            Ok(R"({"token":"XYZ","address":")" + a + R"(","balance":0.00000000})"));
  EXPECT_EQ(Call("gettokenbalance", R"("WBTC",)" + Q(a)), Ok("0.00000000"));
  // One parameter is a usage error with -32602, not an empty balance.
  EXPECT_EQ(Call("gettokenbalance", R"("WBTC")"), Err(-32602, "Usage: gettokenbalance TOKEN ADDRESS"));
  EXPECT_EQ(Call("gettokenhistory"), Ok("[]"));
  // Texts the caller gives are escaped, not written raw.
  EXPECT_EQ(Invoke("getonchainstatus", {"a\"b"}), Ok(R"({"token":"WBTC","address":"a\"b","balance":0.00000000})"));

  // This server has a null third argument and the tests show it has no token ledger. Reads answer
  // with an error object or an empty list, and both writes fail with -32603. For sendtoken that
  // error comes even with a single parameter, before any usage check.
  RpcServer bare(&chain(), &pool_, nullptr);
  EXPECT_EQ(rpc_kit::Call(bare, "getonchainstatus"), Ok(R"({"error":"on-chain tokens not available"})"));
  EXPECT_EQ(rpc_kit::Call(bare, "getonchainstatus", Q(a)), Ok(R"({"error":"on-chain tokens not available"})"));
  EXPECT_EQ(rpc_kit::Call(bare, "gettokens"), Ok("[]"));
  EXPECT_EQ(rpc_kit::Call(bare, "gettokenhistory", Q(a)), Ok("[]"));
  EXPECT_EQ(rpc_kit::Call(bare, "gettokenbalance", R"("WBTC",)" + Q(a)),
            Err(-32602, "Usage: gettokenbalance TOKEN ADDRESS"));
  const std::string key = KeyHex(issuer_);
  EXPECT_EQ(rpc_kit::Call(bare, "minttoken", R"("WBTC",")" + issuer_.address + R"(",")" + a + R"(","1","",")" + key + "\""),
            Err(-32603, "Token ledger not available"));
  EXPECT_EQ(rpc_kit::Call(bare, "sendtoken", R"("WBTC")"), Err(-32603, "Token ledger not available"));
}

TEST_F(TokenMethodsTest, RefusalsLeaveChainPoolAndLedgerAlone) {
  // The issuer can pay fees; R and S hold tokens, R no coins, S only
  // 300 coins of 300 units.
  Fund(issuer_, {kCoin, kCoin, kCoin});
  ASSERT_NE(IdOf(Mint(r_, "1")), "");
  ASSERT_NE(IdOf(Mint(s_, "1")), "");
  MinePool();
  // S gets 300 outputs of 300 units each. The last case needs these many small coins.
  Fund(s_, std::vector<uint64_t>(300, 300));
  // Cleared so that the empty check after the refusals sees only what they relayed.
  relayed_.clear();

  const std::string I = issuer_.address, R = r_.address, S = s_.address;
  const std::string ik = KeyHex(issuer_), rk = KeyHex(r_), sk = KeyHex(s_);
  // A 10,000-character text, long enough to push any encoded operation past its length limit.
  const std::string big(10'000, 'M');
  // Well-formed 64-digit hex that the handler refuses as a key, as it refuses the all-zero one.
  const std::string n = "fffffffffffffffffffffffffffffffebaaedce6af48a03bbfd25e8cd0364141";
  // "MURN_TOKEN|MINT|WBTC|" I "|" R "|1.00000000|" and a memo that ends at 252.
  const std::string memo252(252 - EncodeTokenOp({"MINT", "WBTC", I, R, 1.0, ""}).size(), 'm');
  struct Case {
    const char* method;
    Params params;
    int code;
    std::string message;
  };
  const std::string not_signed = "Token operations must be signed: pass the sender's private key";
  const std::string bad_hex = "Invalid privkey hex (need 64 chars)";
  const std::string positive = "Amount must be a positive finite number";
  // Each case is one refusal. The order of checks follows from the cases: usage comes before
  // authorization, and authorization before the amount, so R minting "abc" fails as not
  // authorized. Out-of-range "1e400" fails with -32603, while text that is not a number fails with
  // -32602. A five-parameter call treats the key as the memo and so is unsigned. The same test key
  // made without the false flag gives an address refused as recipient. R holds tokens but no
  // coins, so it cannot pay the fee. S's coins are all 300 units, so covering its transfer needs
  // more than 255 of them.
  const std::vector<Case> cases = {
      {"minttoken", {"WBTC", I, R}, -32602, "Usage: minttoken TOKEN ISSUER RECIPIENT AMOUNT [MEMO]"},
      {"minttoken", {"WBTC", R, R, "abc", "", rk}, -32603, "Not authorized to mint WBTC"},
      {"minttoken", {"XYZ", I, R, "1", "", ik}, -32603, "Not authorized to mint XYZ"},
      {"minttoken", {"wbtc", I, R, "1", "", ik}, -32603, "Not authorized to mint wbtc"},
      {"minttoken", {"WBTC", big, R, "1", "", ik}, -32603, "Not authorized to mint WBTC"},
      {"minttoken", {"WBTC", I, R, "abc", "", ik}, -32602, "stod"},
      {"minttoken", {"WBTC", I, R, "1e400", "", ik}, -32603, "stod"},
      {"minttoken", {"WBTC", I, R, "nan", "", ik}, -32602, "stod"},
      {"minttoken", {"WBTC", I, R, "inf", "", ik}, -32602, "stod"},
      {"minttoken", {"WBTC", I, R, "-1", "", ik}, -32602, positive},
      {"minttoken", {"WBTC", I, R, "0", "", ik}, -32602, positive},
      {"minttoken", {"WBTC", I, R, "0.000000001", "", ik}, -32602, TOKEN_OP_BAD_AMOUNT},
      {"minttoken", {"WBTC", I, R, "1", "a|b", ik}, -32602, TOKEN_OP_FORBIDDEN_CHAR},
      {"minttoken", {"WBTC", I, R, "1", "a\rb", ik}, -32602, TOKEN_OP_FORBIDDEN_CHAR},
      {"minttoken", {"WBTC", I, R, "1", "a\nb", ik}, -32602, TOKEN_OP_FORBIDDEN_CHAR},
      {"minttoken", {"WBTC", I, R, "1", std::string("a\0b", 3), ik}, -32602, TOKEN_OP_FORBIDDEN_CHAR},
      {"minttoken", {"WBTC", I, "a|b", "1", "", ik}, -32602, TOKEN_OP_FORBIDDEN_CHAR},
      {"minttoken", {"WBTC", I, R, "1", memo252, ik}, -32602, TOKEN_OP_TOO_LONG},
      {"minttoken", {"WBTC", I, big, "1", "", ik}, -32602, TOKEN_OP_TOO_LONG},
      {"minttoken", {"WBTC", I, kit::TestKey(32).address, "1", "", ik}, -32602, "Invalid recipient address"},
      {"minttoken", {"WBTC", I, "recipient", "1", "", ik}, -32602, "Invalid recipient address"},
      {"minttoken", {"WBTC", I, R, "1"}, -32602, not_signed},
      {"minttoken", {"WBTC", I, R, "1", ""}, -32602, not_signed},
      // A key given in the memo's place builds nothing.
      {"minttoken", {"WBTC", I, R, "1", ik}, -32602, not_signed},
      {"minttoken", {"WBTC", I, R, "1", "", ik.substr(1)}, -32602, bad_hex},
      {"minttoken", {"WBTC", I, R, "1", "", ik + "0"}, -32602, bad_hex},
      {"minttoken", {"WBTC", I, R, "1", "", "x" + ik.substr(1)}, -32602, bad_hex},
      {"minttoken", {"WBTC", I, R, "1", "", std::string(64, '0')}, -32603, "Invalid private key"},
      {"minttoken", {"WBTC", I, R, "1", "", n}, -32603, "Invalid private key"},
      {"minttoken", {"WBTC", I, R, "1", "", rk}, -32602, "Private key does not match the sending address"},
      {"sendtoken", {"WBTC", R, S}, -32602, "Usage: sendtoken TOKEN FROM TO AMOUNT [MEMO]"},
      {"sendtoken", {"WBTC", R, S, "abc", "", rk}, -32602, "stod"},
      {"sendtoken", {"WBTC", R, S, "1e400", "", rk}, -32603, "stod"},
      {"sendtoken", {"WBTC", R, S, "nan", "", rk}, -32602, "stod"},
      {"sendtoken", {"WBTC", R, S, "-1", "", rk}, -32602, positive},
      {"sendtoken", {"WBTC", R, S, "0.000000001", "", rk}, -32602, TOKEN_OP_BAD_AMOUNT},
      {"sendtoken", {"WBTC", R, S, "1", std::string("\0", 1), rk}, -32602, TOKEN_OP_FORBIDDEN_CHAR},
      {"sendtoken", {"WBTC", big, S, "1", "", rk}, -32602, TOKEN_OP_TOO_LONG},
      {"sendtoken", {"WBTC", R, S, "1.00000001", "", rk}, -32603, "Insufficient WBTC balance"},
      {"sendtoken", {"XYZ", R, S, "1", "", rk}, -32603, "Insufficient XYZ balance"},
      {"sendtoken", {"WBTC", R, "S", "1", "", rk}, -32602, "Invalid recipient address"},
      {"sendtoken", {"WBTC", R, S, "1", rk}, -32602, not_signed},
      {"sendtoken", {"WBTC", R, S, "1", "", sk}, -32602, "Private key does not match the sending address"},
      {"sendtoken", {"WBTC", R, S, "1", "", rk}, -32603, "Insufficient funds for fee"},
      {"sendtoken", {"WBTC", S, R, "1", "", sk}, -32602,
       "Too many inputs: the amount needs more than 255 coins; consolidate first"},
  };
  // World() is captured before the cases so that every refusal can be shown to leave chain, pool
  // and ledger unchanged.
  const std::string before = World();
  for (const Case& c : cases) {
    const std::string answer = Invoke(c.method, c.params);
    EXPECT_EQ(answer, Err(c.code, c.message)) << c.method << " " << ::testing::PrintToString(c.params);
    // No answer, even a refusal, may repeat any private key it was given.
    for (const std::string& key : {ik, rk, sk}) EXPECT_EQ(answer.find(key), std::string::npos) << answer;
  }
  EXPECT_EQ(World(), before);

  // The pool refuses a transaction it has no room for.
  {
    std::lock_guard<std::mutex> lock(pool_.mutex_);
    // Setting the byte count to the limit under the pool's lock makes the pool report itself full
    // for the next mint. It is reset under the same lock afterwards.
    pool_.total_bytes_ = MEMPOOL_MAX_BYTES;
  }
  EXPECT_EQ(Mint(r_, "1"), Err(-32603, "Mempool rejected token tx: full"));
  {
    std::lock_guard<std::mutex> lock(pool_.mutex_);
    pool_.total_bytes_ = 0;
  }
  EXPECT_EQ(World(), before);
  // The mint the pool refused was never relayed.
  EXPECT_TRUE(relayed_.empty());

  // The longest memo that fits: 251 bytes of text are carried.
  const std::string fits = memo252.substr(1);
  // A 251-byte memo is accepted, and the relayed transaction's last output carries the whole
  // encoded operation, memo included.
  const std::string id = IdOf(Invoke("minttoken", {"WBTC", I, R, "1", fits, ik}));
  ASSERT_EQ(relayed_.size(), 1u);
  EXPECT_EQ(relayed_[0].outputs.back().script_pubkey,
            EndorsementScript(EncodeTokenOp({"MINT", "WBTC", I, R, 1.0, fits})));
}

TEST_F(TokenMethodsTest, ParametersAsTheRequestReaderHandsThem) {
  Fund(issuer_, {kCoin});
  // The token, issuer and recipient as JSON text. Each case supplies the amount and memo, and the
  // key follows as the sixth parameter.
  const std::string head = R"("WBTC",")" + issuer_.address + R"(",")" + r_.address + "\",";
  const std::string key = ",\"" + KeyHex(issuer_) + "\"";
  const std::string before = World();
  // These pass through the request reader. Arrays and objects are refused outright, and the reader
  // refuses a NUL in a JSON string itself. A carriage return reaches the handler's character
  // check. true becomes text that fails stod, and 1e400 is out of range. A bare number given as
  // the key is too short to be hex of 64 characters.
  const std::pair<std::string, std::string> cases[] = {
      {head + R"(["1"],"")" + key, Err(-32602, "Parameters must be strings, numbers, true, false or null")},
      {head + R"({"a":1},"")" + key, Err(-32602, "Parameters must be strings, numbers, true, false or null")},
      // The reader refuses a NUL in a string; one handed over directly is in
      // the table above.
      {head + R"(1,"a\u0000b")" + key, Err(-32602, "Invalid string parameter")},
      {head + R"(1,"a\rb")" + key, Err(-32602, TOKEN_OP_FORBIDDEN_CHAR)},
      {head + R"(true,"")" + key, Err(-32602, "stod")},
      {head + R"(1e400,"")" + key, Err(-32603, "stod")},
      {head + R"(0,"")" + key, Err(-32602, "Amount must be a positive finite number")},
      {head + R"(1,"")" + ",12", Err(-32602, "Invalid privkey hex (need 64 chars)")},
  };
  for (const auto& [params, answer] : cases) EXPECT_EQ(Call("minttoken", params), answer) << params;
  EXPECT_EQ(World(), before);
  // A number is read as its text.
  EXPECT_EQ(IdOf(Call("minttoken", head + R"(1.25,"")" + key)).size(), 64u);
}

TEST_F(TokenMethodsTest, MintAndTransferRoundTrip) {
  Fund(issuer_, {kCoin, kCoin});
  const std::string t1 = IdOf(Mint(r_, "1.5"));
  // The mint is pooled and relayed at once, but the ledger only learns of it once it is mined, so
  // the balance stays zero until then.
  EXPECT_TRUE(pool_.Has(t1));
  ASSERT_EQ(relayed_.size(), 1u);
  EXPECT_EQ(HashToHex(relayed_[0].GetTxID()), t1);
  // The mint's one output carries exactly the encoded operation.
  const Bytes op_script = relayed_[0].outputs.back().script_pubkey;
  // The amount is written with eight decimals and the empty memo leaves a trailing separator.
  const std::string text = "MURN_TOKEN|MINT|WBTC|" + issuer_.address + "|" + r_.address + "|1.50000000|";
  EXPECT_EQ(op_script, EndorsementScript(text));
  EXPECT_EQ(Call("gettokenbalance", R"("WBTC",)" + Q(r_.address)), Ok("0.00000000"));  // not mined yet

  const Block b1 = MinePool();
  EXPECT_EQ(Call("gettokenbalance", R"("WBTC",)" + Q(r_.address)), Ok("1.50000000"));
  EXPECT_EQ(Call("getonchainstatus"), Ok(R"([{"id":"WBTC","name":"Wrapped Bitcoin","supply":1.50000000}])"));
  // One history record: txid, token, from, to, amount, block height and time, memo, and the mint
  // and burn flags.
  const std::string record = R"({"txid":")" + t1 + R"(","token":"WBTC","from":")" + issuer_.address +
                             R"(","to":")" + r_.address + R"(","amount":1.50000000,"block":)" +
                             std::to_string(b1.height) + R"(,"time":)" + std::to_string(b1.header.time) +
                             R"(,"memo":"","is_mint":true,"is_burn":false})";
  EXPECT_EQ(Call("gettokenhistory", Q(r_.address)), Ok("[" + record + "]"));

  // A stranger's pooled transfer naming R proves nobody and does not count.
  const RealKeyPair stranger = kit::TestKey(34, false);
  Fund(stranger, {kCoin});
  // The stranger pays for and signs a transfer that names R as sender. The pool admits it, but the
  // checks below show it never reduces R's balance.
  OperationTx fake = BuildOperationTx(chain(), pool_, stranger.address,
                                      EncodeTokenOp({"TRANSFER", "WBTC", r_.address, s_.address, 1.5, ""}), "x");
  ASSERT_EQ(SignAndAdmitOperationTx(
                fake, CheckPayingKey(stranger.address, KeyHex(stranger), "length", "mismatch"), chain(), pool_),
            Mempool::Accepted);

  Fund(r_, {kCoin, kCoin});
  // R holds 1.5, so 1.50000001 is refused. Because the stranger's transfer does not count, sending
  // 1 then succeeds.
  EXPECT_EQ(Send(r_, s_, "1.50000001"), Err(-32603, "Insufficient WBTC balance"));
  const std::string t2 = IdOf(Send(r_, s_, "1"));
  EXPECT_EQ(HashToHex(relayed_.back().GetTxID()), t2);
  // The pooled transfer counts against R: only 0.5 is left to send.
  EXPECT_EQ(Send(r_, s_, "0.50000001"), Err(-32603, "Insufficient WBTC balance"));
  ASSERT_NE(IdOf(Send(r_, s_, "0.5")), "");
  EXPECT_EQ(Send(r_, s_, "0.00000001"), Err(-32603, "Insufficient WBTC balance"));

  MinePool();
  // After mining, R's two transfers moved the full 1.5 to S. S's history holds those two, and all
  // history holds them plus the mint, three records in all; the stranger's transfer adds none.
  EXPECT_EQ(Call("gettokenbalance", R"("WBTC",)" + Q(r_.address)), Ok("0.00000000"));
  EXPECT_EQ(Call("gettokenbalance", R"("WBTC",)" + Q(s_.address)), Ok("1.50000000"));
  EXPECT_EQ(tokens_.GetHistory(s_.address, 20).size(), 2u);
  EXPECT_EQ(tokens_.GetAllHistory(50).size(), 3u);
}

TEST_F(TokenMethodsTest, HistoryKeepsTheNewestFiftyOrTwentyPerAddress) {
  // Sixty funding outputs of 1,000,000 units each, enough to pay fees for the 55 mints.
  Fund(issuer_, std::vector<uint64_t>(60, 1'000'000));
  for (int i = 0; i < 25; ++i) ASSERT_NE(IdOf(Mint(r_, "0.1")), "");
  const Block older = MinePool();
  for (int i = 0; i < 30; ++i) ASSERT_NE(IdOf(Mint(s_, "0.1")), "");
  const Block newer = MinePool();

  // Collects every "block": value in order. The offset 8 is the length of "\"block\":".
  auto blocks_of = [](const std::string& answer) {
    std::vector<uint64_t> blocks;
    for (size_t at = answer.find("\"block\":"); at != std::string::npos; at = answer.find("\"block\":", at + 1))
      blocks.push_back(std::stoull(answer.substr(at + 8)));
    return blocks;
  };
  std::vector<uint64_t> all = blocks_of(Call("gettokenhistory"));
  ASSERT_EQ(all.size(), 50u);
  // The full history is capped at 50, newest first: all 30 mints to S from the newer block, then
  // 20 of the 25 from the older one.
  EXPECT_EQ(std::count(all.begin(), all.begin() + 30, newer.height), 30);
  EXPECT_EQ(std::count(all.begin() + 30, all.end(), older.height), 20);
  std::vector<uint64_t> of_r = blocks_of(Call("gettokenhistory", Q(r_.address)));
  // History for one address is capped at 20, so R shows 20 of its 25 mints.
  EXPECT_EQ(of_r, std::vector<uint64_t>(20, older.height));
}

}  // namespace
}  // namespace murn::rpctest
