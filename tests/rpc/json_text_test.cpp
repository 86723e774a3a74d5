#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "rpc/json_builder.h"
#include "rpc/rpc_request.h"

namespace murn {
namespace {

TEST(JsonBuilder, StringEscapesQuotesBackslashesAndControlBytes) {
  EXPECT_EQ(JsonBuilder::String("a\tb\nc\rd\"e\\f"), "\"a\\tb\\nc\\rd\\\"e\\\\f\"");
  EXPECT_EQ(JsonBuilder::String(std::string("\x01\x1f\x00", 3)), "\"\\u0001\\u001f\\u0000\"");
  // Bytes of 0x7f and above pass unchanged (UTF-8 text stays as it is).
  EXPECT_EQ(JsonBuilder::String("\x7f\xE2\x80\x94"), "\"\x7f\xE2\x80\x94\"");
  EXPECT_EQ(JsonBuilder::String(""), "\"\"");
}

// Text from requests (a method name, an id, a path) may hold any bytes;
// what goes out is always UTF-8: one escaped U+FFFD per maximal ill-formed
// subpart, well-formed sequences of every length kept.
TEST(JsonBuilder, IllFormedUtf8BecomesReplacementCharacters) {
  const std::string R = "\\ufffd";
  const std::pair<std::string, std::string> cases[] = {
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"\x80", R},                                // lone continuation bytes
      {"a\x80\xBF" "b", "a" + R + R + "b"},
      {"\xC0\xAF", R + R},                        // overlong '/', two bytes
      {"\xC1\xBF", R + R},
      {"\xE0\x80\xAF", R + R + R},                // overlong, three bytes
      {"\xF0\x80\x80\xAF", R + R + R + R},        // overlong, four bytes
      {"\xED\xA0\x80", R + R + R},                // a surrogate
      {"\xED\xBF\xBF", R + R + R},
      {"\xF4\x90\x80\x80", R + R + R + R},        // past U+10FFFF
      {"\xF5", R}, {"\xF8\x88\x80\x80\x80", R + R + R + R + R}, {"\xFE\xFF", R + R},
      {"\xE2\x82", R},                            // cut short at the end
      {"\xE2\x82x", R + "x"},                     // cut short by ASCII
      {"\xF0\x9F\x98\"", R + "\\\""},           // cut short by a quote, which is still escaped
      {std::string("\xC3\x00", 2), R + "\\u0000"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(JsonBuilder::String(in), "\"" + out + "\"") << testing::PrintToString(in);
}

TEST(JsonBuilder, ObjectArrayAndEnvelopes) {
  EXPECT_EQ(JsonBuilder::Object({}), "{}");
  EXPECT_EQ(JsonBuilder::Array({}), "[]");
  EXPECT_EQ(JsonBuilder::Object({{"b", "1"}, {"a", "\"x\""}}), "{\"b\":1,\"a\":\"x\"}");
  EXPECT_EQ(JsonBuilder::Array({"1", "true", "{}"}), "[1,true,{}]");
  EXPECT_EQ(JsonBuilder::RpcResponse("1", "0"), "{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":0,\"error\":null}");
  EXPECT_EQ(JsonBuilder::RpcError("\"a\"", -32601, "Method not found: \"x\""),
            "{\"jsonrpc\":\"2.0\",\"id\":\"a\",\"result\":null,\"error\":{\"code\":-32601,"
            "\"message\":\"Method not found: \\\"x\\\"\"}}");
}

struct FloatCase {
  double x;
  int precision;
  const char* text;
};

void ExpectFloats() {
  const FloatCase cases[] = {
      {0.00001, 8, "0.00001000"}, {0, 8, "0.00000000"},        {1.5, 2, "1.50"},
      {1.90258751, 8, "1.90258751"}, {0.00000001, 8, "0.00000001"}, {-2.5, 1, "-2.5"},
      {2.5, 0, "2"},              {1e20, 2, "100000000000000000000.00"}, {123.456, -1, "123"},
  };
  for (const auto& c : cases) EXPECT_EQ(JsonBuilder::Float(c.x, c.precision), c.text) << c.x;
  // No JSON reader takes nan or inf.
  for (double x : {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
                   std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()})
    EXPECT_EQ(JsonBuilder::Float(x, 8), "null") << x;
  EXPECT_EQ(JsonBuilder::Float(1.7976931348623157e308, 2).size(), 312u);
}

TEST(JsonBuilder, FloatIsFixedNotation) { ExpectFloats(); }

// A locale whose decimal point is a comma: an installed one, or one compiled
// from the system's locale sources into a temporary folder.
bool SetCommaLocale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
    if (std::setlocale(LC_ALL, name)) return true;
  std::string dir = ::testing::TempDir() + "murn_locale";
  std::string cmd = "mkdir -p '" + dir + "' && localedef -i de_DE -f UTF-8 '" + dir +
                    "/de_DE.UTF-8' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return false;
  ::setenv("LOCPATH", dir.c_str(), 1);
  bool ok = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  ::unsetenv("LOCPATH");
  return ok;
}

TEST(JsonBuilder, FloatIgnoresTheProcessLocale) {
  if (!SetCommaLocale() || std::localeconv()->decimal_point[0] != ',') {
    std::setlocale(LC_ALL, "C");
    GTEST_SKIP() << "no comma-decimal locale available";
  }
  char printed[32];
  std::snprintf(printed, sizeof printed, "%.2f", 1.5);
  EXPECT_STREQ(printed, "1,50");  // the C library follows the locale ...
  ExpectFloats();                 // ... the builder does not
  std::setlocale(LC_ALL, "C");
}

// A body and what the reader makes of it: the three members, or the error
// the dispatcher answers with (code 0: none).
struct ParseCase {
  std::string text;
  std::string id;
  std::string method;
  std::vector<std::string> params;
  int code = 0;
  std::string message;
};

const char kShape[] = "Parameters must be strings, numbers, true, false or null";
const char kBadString[] = "Invalid string parameter";

ParseCase Refused(std::string text, int code, std::string message, std::string id = "null") {
  return ParseCase{std::move(text), std::move(id), "", {}, code, std::move(message)};
}
ParseCase Ok(std::string text, std::string id, std::string method, std::vector<std::string> params) {
  return ParseCase{std::move(text), std::move(id), std::move(method), std::move(params), 0, ""};
}
ParseCase Unparsable(std::string text) { return Refused(std::move(text), -32700, "Parse error"); }

// k arrays nested inside an unread member: the deepest sits at depth k + 1.
std::string NestedMember(size_t k) {
  return "{\"meta\":" + std::string(k, '[') + std::string(k, ']') + ",\"method\":\"m\"}";
}

TEST(RpcRequest, ReadsOneJsonObject) {
  const ParseCase cases[] = {
      Ok(R"({"jsonrpc":"2.0","id":1,"method":"getblockcount","params":[]})", "1", "getblockcount", {}),
      // A bracket inside a string, a "method" inside another member and an
      // escaped quote: each read as JSON says.
      Ok(R"({"method":"m","params":["a]b", "c"]})", "null", "m", {"a]b", "c"}),
      Ok(R"({"id":1,"meta":{"method":"x"},"method":"getblockcount"})", "1", "getblockcount", {}),
      Ok(R"({"params":["a\"b"]})", "null", "", {"a\"b"}),
      // Escapes and \u forms, surrogate pairs joined into one character.
      Ok(R"({"params":["\n\t\\\/\b\f\r", "\u00e9\u20ac", "\ud83d\ude00", "\u0041"]})", "null", "", {"\n\t\\/\b\f\r", "\xc3\xa9\xe2\x82\xac", "\xf0\x9f\x98\x80", "A"}),
      Ok(R"({"method":"get\u0062lockcount"})", "null", "getblockcount", {}),
      // Numbers, true, false and null as their text.
      Ok(R"({"params":["a", 5, true, false, null, -1.5e3, 0, -0, 2E+10, 1.25e-7]})", "null", "", {"a", "5", "true", "false", "null", "-1.5e3", "0", "-0", "2E+10", "1.25e-7"}),
      Ok(" \r\n\t{ \"id\" : 1 , \"method\" : \"m\" , \"params\" : [ \"a\" , 2 ] } \n", "1", "m", {"a", "2"}),
      // Repeated keys: the last wins.
      Ok(R"({"method":"a","method":"b","params":[1],"params":[2],"id":1,"id":"x"})", "\"x\"", "b", {"2"}),
      // Ids echoed as written; objects and arrays as null.
      Ok(R"({"id":"a\"b\u00e9","method":"m"})", "\"a\\\"b\\u00e9\"", "m", {}),
      Ok(R"({"id":-1.5e3,"method":"m"})", "-1.5e3", "m", {}),
      Ok(R"({"id":null})", "null", "", {}),
      Ok(R"({"id":{"a":1}})", "null", "", {}),
      Ok(R"({"id":[1]})", "null", "", {}),
      Ok(R"({})", "null", "", {}),
      Ok(R"({"method":"m"})", "null", "m", {}),
      Ok(NestedMember(63), "null", "m", {}),
      // Parameters the handlers cannot take.
      Refused(R"({"id":3,"params":["x", {"k":"v"}, "y"]})", -32602, kShape, "3"),
      Refused(R"({"params":[[1,2],3]})", -32602, kShape),
      Refused(R"({"params":{"k":1}})", -32602, kShape),
      Refused(R"({"params":"x"})", -32602, kShape),
      Refused(R"({"params":null})", -32602, kShape),
      Refused(R"({"id":"q","params":["\ud800"]})", -32602, kBadString, "\"q\""),
      Refused(R"({"params":["\udc00\ud800"]})", -32602, kBadString),
      Refused(R"({"params":["\ud800\u0041"]})", -32602, kBadString),
      Refused(R"({"params":["a\u0000b"]})", -32602, kBadString),
      // Batches.
      Refused(R"([{"method":"getblockcount"}])", -32600, "Batch requests are not supported"),
      Refused(" [] ", -32600, "Batch requests are not supported"),
      // Not one JSON object.
      Unparsable(""), Unparsable(" "), Unparsable("{"), Unparsable("null"), Unparsable("\"id\""), Unparsable("["),
      Unparsable(R"({"method":"m"} x)"), Unparsable("{}{}"), Unparsable(std::string("{\"method\":\"m\"}\0", 15)),
      Unparsable(R"({"method":"m")"), Unparsable(R"({"method":"m","params":["a)"), Unparsable(R"({"id":1,)"),
      Unparsable(R"({"method":"m\)"), Unparsable(R"({"id": ,"method":"m"})"), Unparsable(R"({"method":getblockcount})"),
      Unparsable(R"({"params":[1 2]})"), Unparsable(R"({"params":[,,1]})"), Unparsable(R"({"params":[1,]})"),
      Unparsable(R"({"id":01})"), Unparsable(R"({"id":1.})"), Unparsable(R"({"id":.5})"), Unparsable(R"({"id":1e})"),
      Unparsable(R"({"id":+1})"), Unparsable(R"({"id":tru})"), Unparsable(R"({"id":"a\q"})"),
      Unparsable(R"({"id":"\u00g0"})"), Unparsable("{\"id\":\"a\x01\"}"), Unparsable(R"({'id':1})"),
      Unparsable(R"({"id":1 "method":"m"})"), Unparsable(R"({"id"})"),
      // Bytes that are not UTF-8: a stray continuation, an overlong form, an
      // encoded surrogate, a truncated sequence, a value past U+10FFFF.
      Unparsable("{\"method\":\"\x80\"}"), Unparsable("{\"method\":\"\xc0\xaf\"}"),
      Unparsable("{\"method\":\"\xed\xa0\x80\"}"), Unparsable("{\"method\":\"\xe2\x82\"}"),
      Unparsable("{\"method\":\"\xf4\x90\x80\x80\"}"),
      // Nesting past 64.
      Unparsable(NestedMember(64)), Unparsable(std::string(10'000, '[') + std::string(10'000, ']')),
      Unparsable("{\"params\":" + std::string(10'000, '[') + std::string(10'000, ']') + "}"),
      Unparsable("{\"a\":" + std::string(10'000, '{')),
  };
  for (const auto& c : cases) {
    const RpcRequest r = RpcRequest::Parse(c.text);
    SCOPED_TRACE(c.text.substr(0, 80));
    EXPECT_EQ(r.id, c.id);
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.params, c.params);
    EXPECT_EQ(r.error_code, c.code);
    EXPECT_EQ(r.error_message, c.message);
  }
}

TEST(RpcRequest, LargeBodiesRead) {
  // Two megabytes of escapes decode to a million characters.
  std::string escapes;
  for (int i = 0; i < 1 << 20; ++i) escapes += "\\n";
  const RpcRequest r = RpcRequest::Parse("{\"method\":\"m\",\"params\":[\"" + escapes + "\"]}");
  ASSERT_EQ(r.params.size(), 1u);
  EXPECT_EQ(r.params[0], std::string(1 << 20, '\n'));
  EXPECT_EQ(RpcRequest::Parse(std::string(2 * 1024 * 1024, '[')).error_code, -32700);
  EXPECT_EQ(RpcRequest::Parse("{\"id\":\"" + std::string((1 << 20) + 1, '\\')).error_code, -32700);
}

}  // namespace
}  // namespace murn
