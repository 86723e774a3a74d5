// Every number parameter of the RPC service is read whole: text that only
// begins with a number (a pasted private key, "5MURN") is refused with the
// slot's invalid-value text and moves nothing, while what JSON writers print
// ("1.5e-06") and blanks around a number still work. A private key pasted
// into an address slot never comes back in the reply.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/hex.h"
#include "stake_rpc_fixture.h"

namespace murn::rpctest {
namespace {

using rpc_kit::Field;

class NumberTextsTest : public StakeRpcFixture {
 protected:
  void SetUp() override {
    StakeRpcFixture::SetUp();
    Fund(payer_, {50 * kCoin});
  }
  // Parameters with "#" replaced by `text`.
  static std::vector<std::string> With(std::vector<std::string> params, const std::string& text) {
    for (std::string& p : params)
      if (p == "#") p = text;
    return params;
  }

  const RealKeyPair payer_ = kit::TestKey(61, false), payee_ = kit::TestKey(62, false);
};

// Keys whose hex begins with digits, as a text-to-double conversion that
// stops at the first stray character would read them.
const char* const kKeyLike[] = {
    "7e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b85",
    "1500000000000000000000000000000000000000000000000000000000000abc",
};

TEST_F(NumberTextsTest, TextsThatAreNotWholeNumbersAreRefusedInEverySlot) {
  const std::string from = payer_.address, to = payee_.address, key = KeyHex(payer_);
  const std::string issuer = issuer_.address, ikey = KeyHex(issuer_);
  const std::string pub = BytesToHex(payer_.pubkey.data(), payer_.pubkey.size());
  const std::string txid = HashToHex(chain().GetBlock(1).transactions[0].GetTxID());
  struct Slot {
    const char* method;
    std::vector<std::string> params;  // "#" marks the slot
    std::string invalid;              // "<code> <message>"
    bool whole;                       // a count; otherwise an amount
  };
  const Slot slots[] = {
      {"createtransaction", {from, to, "#", key}, "-32602 Invalid amount", false},
      {"createtransaction", {from, to, "1", key, "#"}, "-32602 Invalid amount", false},
      {"preparerawtransaction", {from, to, "#"}, "-32602 Invalid amount", false},
      {"preparerawtransaction", {from, to, "1", "#"}, "-32602 Invalid amount", false},
      {"stake", {from, "#", key}, "-32602 stod", false},
      {"stake", {from, "10", key, "#"}, "-32602 stoi", true},
      {"preparestake", {from, "#"}, "-32602 stod", false},
      {"preparestake", {from, "10", "#"}, "-32602 stoi", true},
      {"unstake", {from, "#", key}, "-32602 stod", false},
      {"prepareunstake", {from, "#"}, "-32602 stod", false},
      {"minttoken", {"WBTC", issuer, to, "#", "", ikey}, "-32602 stod", false},
      {"sendtoken", {"WBTC", from, to, "#", "", key}, "-32602 stod", false},
      {"postorder", {"buy", "#", "1", from}, "-32602 stod", false},
      {"postorder", {"sell", "1", "#", from}, "-32602 stod", false},
      {"cancelorder", {"#", "secret"}, "-32602 stoull", true},
      {"getblockhash", {"#"}, "-32602 Invalid height", true},
      {"getblockbyheight", {"#"}, "-32602 stoull", true},
      {"gettxout", {txid, "#"}, "-32602 stoul", true},
      {"createmultisig", {"#", pub, pub}, "-32602 stoul", true},
      {"gettxhistory", {from, "#"}, "-32602 Invalid height", true},
      {"gettxhistory", {from, "0", "#"}, "-32602 Invalid height", true},
      {"getblockendorsements", {"#"}, "-32602 Invalid height", true},
      {"markvalidatorrewardspaid", {"#"}, "-32602 Invalid height", true},
      {"endorseblock", {from, key, "#"}, "-32602 Invalid height", true},
      {"getvalidatorhistory", {from, "#"}, "-32602 Invalid page", true},
      {"getvalidatorhistory", {from, "1", "#"}, "-32602 Invalid per_page", true},
  };
  std::vector<std::string> refused = {"0x1p3", "0x10", "1,5", "5MURN", "7zz", "1 2", "", "inf", "nan", "+1"};
  for (const char* k : kKeyLike) refused.push_back(k);
  refused.push_back(key);
  const std::vector<std::string> refused_counts = {"1.5e-06", "1.0", "1e3", "-1"};

  for (const Slot& s : slots) {
    const std::string before = Everything();
    std::vector<std::string> texts = refused;
    if (s.whole) texts.insert(texts.end(), refused_counts.begin(), refused_counts.end());
    for (const std::string& text : texts) {
      EXPECT_EQ(Run(s.method, With(s.params, text)), s.invalid) << s.method << " [" << text << "]";
      EXPECT_EQ(Everything(), before) << s.method << " [" << text << "]";
    }
    // Numbers as JSON writers print them, and blanks around them, pass the
    // reading: whatever the call answers, it is not the refusal.
    for (const std::string& text : {std::string(s.whole ? "1" : "1.5e-06"), std::string(s.whole ? " 1\t" : " 2.5 ")})
      EXPECT_NE(Run(s.method, With(s.params, text)), s.invalid) << s.method << " [" << text << "]";
  }
}

TEST_F(NumberTextsTest, AcceptedTextsAreReadAsTheWholeNumber) {
  const std::string prepared = Run("preparerawtransaction", {payer_.address, payee_.address, " 1.5e-06 ", "2e-3"});
  const std::string hex = Field(prepared, "unsigned_tx_hex");
  const std::optional<Bytes> raw = TryParseHex(hex.substr(1, hex.size() - 2));
  Transaction tx;
  ASSERT_TRUE(raw && Transaction::Deserialize(*raw, 0, tx) != 0) << prepared;
  EXPECT_EQ(tx.outputs[0].value, 150u);
  EXPECT_EQ(Field(prepared, "fee"), "200000") << prepared;
  EXPECT_EQ(Run("getblockhash", {" 1 "}), Q(HashToHex(chain().GetBlock(1).GetHash())));
  // The key's leading digits never become an amount: nothing is pooled.
  EXPECT_EQ(Run("createtransaction", {payer_.address, payee_.address, kKeyLike[1], KeyHex(payer_)}),
            "-32602 Invalid amount");
  EXPECT_TRUE(PooledIds().empty());
  const std::string paid = Run("createtransaction", {payer_.address, payee_.address, "1.5E+1", KeyHex(payer_)});
  EXPECT_EQ(Field(paid, "amount"), "15.00000000") << paid;
}

TEST_F(NumberTextsTest, KeysInAddressSlotsAreNeverEchoed) {
  const std::string key = KeyHex(payer_), other = KeyHex(payee_);
  const std::string from = payer_.address, to = payee_.address;
  const std::vector<std::pair<const char*, std::vector<std::string>>> calls = {
      {"createtransaction", {key, to, "1", key}},
      {"createtransaction", {from, key, "1", key}},
      {"preparerawtransaction", {key, to, "1"}},
      {"preparerawtransaction", {from, key, "1"}},
      {"getvalidatorinfo", {key}},
      {"validateaddress", {key}},
      {"getonchainstatus", {key}},
      {"getminerinfo", {key}},
      {"stake", {key, "10", key}},
      {"preparestake", {key, "10"}},
      {"unstake", {key, "10", key}},
      {"minttoken", {"WBTC", key, to, "1", "", key}},
      {"minttoken", {key, issuer_.address, to, "1", "", KeyHex(issuer_)}},
      {"sendtoken", {"WBTC", from, key, "1", "", other}},
      {"sendtoken", {key, from, to, "1", "", other}},
      {"postorder", {"buy", "1", "1", key}},
      {"gettokenbalance", {"WBTC", key}},
      {"getbalance", {key}},
      {"listunspent", {key}},
      {"gettxhistory", {key}},
      {"getstake", {key}},
      {"getvalidatorhistory", {key}},
      {"createwallet", {key, "a long enough password"}},
      {"openwallet", {key, "a long enough password"}},
  };
  for (const auto& [method, params] : calls) {
    const std::string reply = Run(method, params);
    EXPECT_EQ(reply.find(key), std::string::npos) << method << ": " << reply;
    EXPECT_EQ(reply.find(other), std::string::npos) << method << ": " << reply;
  }
  // Short texts are still named, so a typo is easy to see.
  EXPECT_EQ(Run("preparerawtransaction", {"xyz", to, "1"}), "-32602 Invalid from address: xyz");
  EXPECT_EQ(Run("preparerawtransaction", {from, "xyz", "1"}), "-32602 Invalid to address: xyz");
  EXPECT_EQ(Run("preparerawtransaction", {key, to, "1"}), "-32602 Invalid from address");
  EXPECT_EQ(Run("preparerawtransaction", {from, key, "1"}), "-32602 Invalid to address");
  const std::string pub = BytesToHex(payer_.pubkey.data(), payer_.pubkey.size());
  EXPECT_EQ(Field(Run("getvalidatorinfo", {pub}), "pubkey"), Q(pub));
}

TEST_F(NumberTextsTest, LongAddressIsRefusedBeforeTheDecode) {
  // Decoding costs the square of the length: 2 MiB would hold a core for
  // minutes. Timed at the method, past the request reader's linear pass.
  const std::vector<std::string> params = {std::string(2u << 20, '2')};
  const auto start = std::chrono::steady_clock::now();
  const std::string answer = rpc_.methods_.at("validateaddress")(params);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_EQ(answer, R"({"isvalid":false,"address":"","ismine":false,"network":"unknown"})");
  const std::string request =
      R"({"jsonrpc":"2.0","id":1,"method":"validateaddress","params":[")" + params[0] + R"("]})";
  EXPECT_EQ(rpc_.Handle(request), rpc_kit::Ok(answer));
  // At the bound the text is still decoded (and is no address).
  EXPECT_EQ(Field(Run("validateaddress", {std::string(128, '2')}), "isvalid"), "false");
}

}  // namespace
}  // namespace murn::rpctest
