#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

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

struct ParseCase {
  const char* text;
  const char* id;
  const char* method;
  std::vector<std::string> params;
};

TEST(RpcRequest, ScansIdMethodAndParams) {
  const ParseCase cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"getblockcount","params":[]})", "1", "getblockcount", {}},
      {R"({"id":"abc","method":"m"})", "\"abc\"", "m", {}},
      {R"({"id":"a\"b","method":"m"})", "\"a\\\"b\"", "m", {}},
      {R"({"method":"m"})", "null", "m", {}},
      {R"({"id": ,"method":"m"})", "null", "m", {}},
      {R"({"id":true,"method":getblockcount,"params":[1]})", "true", "getblockcount", {"1"}},
      {R"({"id":-1.5e3 ,"method":"m"})", "-1.5e3", "m", {}},
      {R"({"method":"m","params":["a", 5, true, null, -1.5e3]})", "null", "m", {"a", "5", "true", "null", "-1.5e3"}},
      {R"({"params":[ 1 , 2 ]})", "null", "", {"1", "2"}},
      {R"({"params":[1 2]})", "null", "", {"1", "2"}},
      {R"({"params":[,,1]})", "null", "", {"1"}},
      {R"({"params":["x", {"k":"v"}, "y"]})", "null", "", {"x", "y"}},
      {R"({"params":[[1,2],3]})", "null", "", {}},
      {R"({"params":[3,[1,2]]})", "null", "", {"3"}},
      {R"({"params":["a]b"]})", "null", "", {"a"}},
      {R"({"params":["a\"b"]})", "null", "", {"a\\\"b"}},
      {R"({"params":{"k":1}})", "null", "", {}},
      {R"({"params":[{"k":{"n":1}]})", "null", "", {}},
      {R"({"method":"m"})", "null", "m", {}},
      // Ids that would not be valid JSON are echoed as null.
      {R"({"id":[,"method":"m"})", "null", "m", {}},
      {R"({"id":1 2,"method":"m"})", "null", "m", {}},
      {R"({"id":abc,"method":"m"})", "null", "m", {}},
      {R"({"id":01,"method":"m"})", "null", "m", {}},
      {"{\"id\":\"a\x01\",\"method\":\"m\"}", "null", "m", {}},
      {R"({"id":"a\q","method":"m"})", "null", "m", {}},
      {R"({"id":"\u00e9","method":"m"})", "\"\\u00e9\"", "m", {}},
      {R"({"id":"abc\)", "null", "", {}},
      {"", "null", "", {}},
      {"{", "null", "", {}},
      {"null", "null", "", {}},
  };
  for (const auto& c : cases) {
    RpcRequest r = RpcRequest::Parse(c.text);
    EXPECT_EQ(r.id, c.id) << c.text;
    EXPECT_EQ(r.method, c.method) << c.text;
    EXPECT_EQ(r.params, c.params) << c.text;
  }
}

TEST(RpcRequest, UnclosedStringsRunToTheEnd) {
  EXPECT_EQ(RpcRequest::Parse(R"({"method":"getb)").method, "getb");
  EXPECT_EQ(RpcRequest::Parse(R"({"params":["abc])").params, std::vector<std::string>{"abc"});
  EXPECT_EQ(RpcRequest::Parse(R"({"params":["ab\])").params, std::vector<std::string>{"ab\\"});
}

TEST(RpcRequest, HugeHostileTextsScanInLinearTime) {
  std::string brackets(2 * 1024 * 1024, '[');
  RpcRequest r = RpcRequest::Parse("{\"params\":" + brackets + "]");
  EXPECT_TRUE(r.params.empty());
  std::string braces = "{\"params\":[" + std::string(1 << 20, '{') + "]";
  EXPECT_TRUE(RpcRequest::Parse(braces).params.empty());
  // An odd run of backslashes leaves the last one dangling: not JSON.
  std::string quotes = "{\"id\":\"" + std::string((1 << 20) + 1, '\\');
  EXPECT_TRUE(RpcRequest::Parse(quotes).id == "null");
}

}  // namespace
}  // namespace murn
