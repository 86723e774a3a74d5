// Hostile request texts through the dispatcher for the stake, validator and
// endorsement families: long quoted texts echo as valid JSON strings, and
// a parameter object is refused before any handler runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rpc/json_builder.h"
#include "rpc_call_kit.h"
#include "stake_rpc_fixture.h"

namespace murn::rpctest {
namespace {

using rpc_kit::Err;
using rpc_kit::Ok;

class LedgerOpRequestsTest : public StakeRpcFixture {};

TEST_F(LedgerOpRequestsTest, LongQuotedTextsAndParameterObjects) {
  // 10 KB of text with quotes, backslashes and a control byte, written into
  // the request as a JSON string.
  std::string text;
  while (text.size() < 10'000) text += "M\"q\\\x01";
  const std::string param = JsonBuilder::String(text);
  h().MineBlocks(2);
  const std::string before = Everything();

  // Too long to be named back; a short text with the same bytes is, quoted.
  EXPECT_EQ(Call("getvalidatorinfo", param), Ok(R"({"pubkey":"","registered":false,"system_active":true})"));
  const std::string short_param = JsonBuilder::String(text.substr(0, 35));
  EXPECT_EQ(Call("getvalidatorinfo", short_param),
            Ok(R"({"pubkey":)" + short_param + R"(,"registered":false,"system_active":true})"));
  EXPECT_EQ(Call("getstake", param), Ok(R"({"staked_murn":0.00000000,"unlock_height":0,"blocks_until_unlock":0})"));
  EXPECT_EQ(Call("getstakehistory", param), Ok("[]"));
  EXPECT_EQ(rpc_kit::Field(Call("getvalidatorhistory", param), "total"), "0");
  const struct {
    const char* method;
    std::string params;
    std::string error;
  } refusals[] = {
      {"stake", param + ",\"10\"," + param, Err(-32603, "Insufficient spendable balance. Available: 0.000000 MURN")},
      {"unstake", param + ",\"10\"," + param, Err(-32603, "Insufficient staked balance")},
      {"preparestake", param + ",\"10\"", Err(-32603, "Invalid address")},
      {"registervalidator", param + "," + param, Err(-32602, "Invalid privkey hex")},
      {"prepareregistervalidator", param + "," + param,
       Err(-32602, "Public key must be 66 hex characters (33 bytes compressed)")},
      {"endorseblock", param + "," + param, Err(-32602, "Invalid privkey hex")},
      {"getblockendorsements", param, Err(-32602, "Invalid height")},
      {"markvalidatorrewardspaid", param, Err(-32602, "Invalid height")},
  };
  for (const auto& r : refusals) EXPECT_EQ(Call(r.method, r.params), r.error) << r.method;

  // A parameter object instead of an array.
  for (const char* method : {"stake", "getstake", "endorseblock", "markvalidatorrewardspaid"}) {
    const std::string answer =
        rpc_.Handle(std::string(R"({"jsonrpc":"2.0","id":1,"method":")") + method + R"(","params":{"a":"1"}})");
    EXPECT_EQ(answer.rfind(R"({"jsonrpc":"2.0","id":1,"result":null,"error":{"code":-32602,)", 0), 0u) << answer;
  }
  EXPECT_EQ(Everything(), before);
  EXPECT_EQ(UnstakeTimes(), "");
}

}  // namespace
}  // namespace murn::rpctest
