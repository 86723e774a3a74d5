/*
 * Table-driven checks of the reply readers. ResultValue, ResultObject and ResultArray return the
 * raw text of a JSON-RPC reply's "result" member. NumberAfter reads the number after a key, and
 * ReadJsonString decodes one quoted string at a position. In each row the expected optional is
 * nullopt where the reader must refuse.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "explorer/rpc_reply.h"
#include "rpc/rpc_request.h"

namespace murn::explorer {
namespace {

using Opt = std::optional<std::string>;

TEST(RpcReply, ResultReaders) {
  // The result nests a "}" inside a string and its own "error" key. A reader that counted raw
  // braces, or stopped at the first ,"error", would cut the value short.
  const std::string ok = "{\"jsonrpc\":\"2.0\",\"id\":\"1\",\"result\":{\"a\":{\"b\":\"}\"},\"error\":1},\"error\":null}";
  const std::string err =
      "{\"jsonrpc\":\"2.0\",\"id\":\"1\",\"result\":null,\"error\":{\"code\":-32603,\"message\":\"x{y\"}}";
  // Here the id is a number, and the array holds "]" inside a string.
  const std::string list = "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":[1,[\"]\"],3],\"error\":null}";
  struct Row {
    std::string reply;
    Opt value, object, array;
  };
  // In the truncated replies the closing bracket is missing. ResultValue refuses them, while the
  // object and array readers return the open tail as it stands.
  const std::vector<Row> rows = {
      // The value runs to the last ,"error"; the object skips the braces
      // inside strings.
      {ok, "{\"a\":{\"b\":\"}\"},\"error\":1}", "{\"a\":{\"b\":\"}\"},\"error\":1}", std::nullopt},
      {err, "null", "{\"code\":-32603,\"message\":\"x{y\"}", std::nullopt},
      {list, "[1,[\"]\"],3]", std::nullopt, "[1,[\"]\"],3]"},
      {"{\"result\":[1,2", std::nullopt, std::nullopt, "[1,2"},
      {"{\"result\":{\"a\":1", std::nullopt, "{\"a\":1", std::nullopt},
      {"garbage", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(ResultValue(r.reply), r.value) << r.reply;
    EXPECT_EQ(ResultObject(r.reply), r.object) << r.reply;
    EXPECT_EQ(ResultArray(r.reply), r.array) << r.reply;
  }
}

TEST(RpcReply, NumberAfterKey) {
  const std::string key = "\"staked_murn\":";
  struct Row {
    std::string reply;
    std::optional<double> want;
  };
  // Once the key is found, the result is 0.0 whenever no number follows: a quoted "7", nothing, or
  // the end of text. Only an absent key gives nullopt. A number followed by junk yields its
  // leading part, -2.25.
  const std::vector<Row> rows = {
      {"{\"staked_murn\":12.5,\"x\":1}", 12.5}, {"{\"staked_murn\": 3}", 3.0},
      {"{\"staked_murn\":1e2}", 100.0},        {"{\"staked_murn\":\"7\"}", 0.0},
      {"{\"staked_murn\":}", 0.0},             {"{\"staked_murn\":-2.25abc,", -2.25},
      {"{\"other\":1}", std::nullopt},          {"{\"staked_murn\":", 0.0},
  };
  for (const Row& r : rows) EXPECT_EQ(NumberAfter(r.reply, key), r.want) << r.reply;
}

TEST(RpcReply, JsonStringsAreReadWithTheirEscapes) {
  struct Row {
    std::string text;
    size_t pos;
    Opt want;
    size_t end;
  };
  // Positions point at the opening quote, and end is one past the closing one. In {"name":"a\"b"}
  // the quote at 8 closes at 13, so end is 14. A lone high surrogate, an escaped zero, a start
  // that is not a quote and a start past the end are all refused.
  const std::vector<Row> rows = {
      {"{\"name\":\"a\\\"b\"}", 8, "a\"b", 14},
      {"\"\\u00e9\\ud83d\\ude00\\n\"", 0, "\xC3\xA9\xF0\x9F\x98\x80\n", 22},
      {"\"open", 0, std::nullopt, 0},
      {"\"\\ud800\"", 0, std::nullopt, 0},
      {"\"\\u0000\"", 0, std::nullopt, 0},
      {"x\"a\"", 0, std::nullopt, 0},
      {"\"a\"", 9, std::nullopt, 0},
  };
  for (const Row& r : rows) {
    size_t end = 0;
    EXPECT_EQ(ReadJsonString(r.text, r.pos, &end), r.want) << r.text;
    // The end is checked only when the read succeeds.
    if (r.want) {
      EXPECT_EQ(end, r.end) << r.text;
    }
  }
}

}  // namespace
}  // namespace murn::explorer
