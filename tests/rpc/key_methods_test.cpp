// Fresh keys, addresses of public keys, address classification and
// multi-signature addresses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/address.h"
#include "core/base58.h"
#include "core/hash.h"
#include "core/hex.h"
#include "kit/keys.h"
#include "ledger_rpc_fixture.h"
#include "rpc_call_kit.h"

namespace murn::testkit {
namespace {

using rpc_kit::Field;
using rpc_kit::TextField;

// Fixture for the key and address methods; every call goes through one RpcServer built with null
// for all three of its constructor arguments.
class KeyMethodsTest : public ::testing::Test {
 protected:
  Outcome Call(const std::string& method, const std::vector<std::string>& params = {}) {
    return Invoke(rpc_, method, params);
  }
  RpcServer rpc_{nullptr, nullptr, nullptr};
};

// Hex of test key n's public key in main form, used by the multi-signature test as createmultisig
// arguments.
std::string PubHex(uint32_t n) {
  const RealKeyPair k = kit::TestKey(n, false);
  return BytesToHex(k.pubkey.data(), k.pubkey.size());
}

// Both key-making methods are checked alike; they differ only in the names of their key fields.
TEST_F(KeyMethodsTest, FreshKeysAreMainFormAndConsistent) {
  for (const auto& [method, priv_name, pub_name] :
       {std::tuple{"generatekey", "private_key", "public_key"}, std::tuple{"getnewaddress", "privkey", "pubkey"}}) {
    // The extra "ignored" argument must not make the call fail.
    const Outcome o = Call(method, {"ignored"});
    ASSERT_EQ(o.code, 0) << o.text;
    const std::string address = TextField(o.text, "address");
    const std::string priv = TextField(o.text, priv_name);
    const std::string pub = TextField(o.text, pub_name);
    // The whole reply must be exactly these three fields in this order, with nothing else.
    EXPECT_EQ(o.text, R"({"address":")" + address + R"(",")" + priv_name + R"(":")" + priv + R"(",")" + pub_name +
                          R"(":")" + pub + R"("})");
    // 64 hex digits hold the 32-byte private key and 66 hold the 33-byte compressed public key,
    // whose first byte is 02 or 03.
    ASSERT_EQ(priv.size(), 64u);
    ASSERT_EQ(pub.size(), 66u);
    EXPECT_TRUE(pub.rfind("02", 0) == 0 || pub.rfind("03", 0) == 0) << pub;
    // Deriving the public key again from the returned private key must give the same text, so the
    // pair belongs together.
    Bytes32 key{};
    std::copy_n(TryParseHex(priv)->begin(), 32, key.begin());
    EXPECT_EQ(BytesToHex(DerivePublicKey(key).data(), 33), pub);
    EXPECT_EQ(address[0], 'M');
    // The address sent back must match what getaddressfrompubkey makes from the same public key.
    EXPECT_EQ(Call("getaddressfrompubkey", {pub}), (Outcome{0, R"({"address":")" + address + R"("})"}));
    // Upper-case digits read the same.
    std::string upper = pub;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(Call("getaddressfrompubkey", {upper}), (Outcome{0, R"({"address":")" + address + R"("})"}));
  }
  // Two calls must give different keys, so each call makes a new key.
  EXPECT_NE(Call("generatekey").text, Call("generatekey").text);
  // Any 33 bytes have an address.
  EXPECT_EQ(Call("getaddressfrompubkey", {std::string(66, '0')}).code, 0);
}

// validateaddress accepts main and test forms and names their network; each other input is
// answered invalid with network "unknown".
TEST_F(KeyMethodsTest, AddressClassification) {
  const RealKeyPair k = kit::TestKey(70, false);
  const std::string test_form = PubKeyToAddress(k.pubkey, true);
  std::string bad_sum = k.address;
  // Changes one character so the checksum no longer matches; swapping between 'a' and 'b' makes
  // sure the character really changes.
  bad_sum[10] = bad_sum[10] == 'a' ? 'b' : 'a';
  const Bytes20 hash160 = Hash160Compute(k.pubkey.data(), k.pubkey.size());
  const Bytes hash(hash160.begin(), hash160.end());
  const std::string version5 = Base58CheckEncode(0x05, hash);
  Bytes long_payload = hash;
  long_payload.push_back(0);
  // The payload is 21 bytes, the hash160 plus a zero byte, so its length is wrong even though the
  // checksum holds.
  const std::string payload21 = Base58CheckEncode(0x32, long_payload);
  // Builds the expected reply; JsonBuilder::String escapes the address, so the input with a quote,
  // a control byte and a backslash still compares as text.
  auto answer = [](const std::string& a, const char* valid, const char* network) {
    return std::string(R"({"isvalid":)") + valid + R"(,"address":)" + JsonBuilder::String(a) +
           R"(,"ismine":false,"network":")" + network + R"("})";
  };
  EXPECT_EQ(Call("validateaddress", {k.address}).text, answer(k.address, "true", "mainnet"));
  EXPECT_EQ(Call("validateaddress", {test_form}).text, answer(test_form, "true", "testnet"));
  for (const std::string& a : {bad_sum, version5, payload21, std::string("xyz"), std::string("\"\x01\\")})
    EXPECT_EQ(Call("validateaddress", {a}).text, answer(a, "false", "unknown")) << a;
}

// createmultisig with a required count and public keys answers an address, the count and the
// number of keys.
TEST_F(KeyMethodsTest, MultiSignatureAddresses) {
  const std::string a = PubHex(71), b = PubHex(72), c = PubHex(73);
  const Outcome two_of_three = Call("createmultisig", {"2", a, b, c});
  ASSERT_EQ(two_of_three.code, 0) << two_of_three.text;
  const std::string address = TextField(two_of_three.text, "address");
  EXPECT_EQ(two_of_three.text, R"({"address":")" + address + R"(","required":2,"total":3})");
  EXPECT_EQ(address[0], '3');
  uint8_t version = 0;
  Bytes payload;
  // The address must decode with a good checksum, and its version byte is checked next.
  ASSERT_TRUE(Base58CheckDecode(address, version, payload));
  EXPECT_EQ(version, 0x05);
  EXPECT_EQ(Call("createmultisig", {"2", a, b, c}), two_of_three);
  EXPECT_NE(TextField(Call("createmultisig", {"2", b, a, c}).text, "address"), address);
  // The count is read whole: blanks around it, nothing else.
  EXPECT_EQ(Call("createmultisig", {" 2 ", a, b, c}), two_of_three);
  // Trailing text after the number is refused with the invalid-params code.
  EXPECT_EQ(Call("createmultisig", {" 2xyz", a, b, c}), (Outcome{-32602, "stoul"}));
  // 4294967296 is 2^32; it is answered with the internal-error code and the same text.
  EXPECT_EQ(Call("createmultisig", {"4294967296", a, b, c}), (Outcome{-32603, "stoul"}));
  // Fifteen copies of one key are accepted, so repeated keys still count toward the total.
  EXPECT_EQ(Field(Call("createmultisig", {"15", a, a, a, a, a, a, a, a, a, a, a, a, a, a, a}).text, "total"), "15");
}

}  // namespace
}  // namespace murn::testkit
