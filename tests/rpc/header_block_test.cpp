/*
 * Tests the HTTP header helpers: reading Content-Length as a 32-bit unsigned number, splitting
 * header lines into fields found by name in any case, and matching a bearer token. A token matches
 * only when exactly one Authorization header holds it with no extra spacing.
 */
#include <gtest/gtest.h>

#include "rpc/http_header_block.h"

namespace murn {
namespace {

// Leading blanks are skipped and reading stops at the first non-digit, so "12abc" gives 12. A
// minus sign wraps the value, so "-1" becomes 4294967295. Anything past 4294967295, and text with
// no digits, gives 0.
TEST(HttpHeaderBlock, ContentLengthReadsAs32BitUnsigned) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"0", 0},          {"12", 12},         {"  7\t", 7},        {"12abc", 12},        {"abc", 0},
      {"", 0},           {"-1", 4294967295u}, {"-0", 0},          {"+5", 5},            {"4294967295", 4294967295u},
      {"4294967296", 0}, {"99999999999999999999", 0}, {"- 1", 0}, {"2101249", 2101249},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(ParseContentLength(text), value) << text;
}

// Puts a request line before the given header lines and a blank line after them, so FindHeaderEnd
// finds the end of the block that ParseHeaderFields reads.
std::vector<HttpHeaderField> Fields(const std::string& head) {
  std::string text = "POST / HTTP/1.1\r\n" + head + "\r\n";
  return ParseHeaderFields(text, FindHeaderEnd(text));
}

TEST(HttpHeaderBlock, FieldsAndNamesAnyCase) {
  // A line without a colon is dropped, which leaves two fields. The value's leading tab and space
  // are trimmed, and the name keeps its case.
  auto f = Fields("Host: x\r\nCONTENT-LENGTH:\t 5\r\nnocolon\r\n");
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1].name, "CONTENT-LENGTH");
  EXPECT_EQ(f[1].value, "5");
  EXPECT_EQ(FieldValue(f, "content-length"), "5");
  EXPECT_EQ(FieldValue(f, "authorization"), std::nullopt);
  // Text with no header end, passed with its full length of 5, yields no fields.
  EXPECT_TRUE(ParseHeaderFields("GET /", 5).empty());
}

TEST(HttpHeaderBlock, BearerTokenNeedsExactlyOneExactHeader) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::pair<std::string, bool> cases[] = {
      {"Authorization: Bearer " + token + "\r\n", true},
      {"authorization: bearer " + token + "\r\n", true},
      {"AUTHORIZATION:BEARER " + token + "\r\n", true},
      {"Authorization: Bearer " + token + " \r\n", false},
      {"Authorization: Bearer  " + token + "\r\n", false},
      {"Authorization: Bearer " + token.substr(0, 31) + "0\r\n", false},
      {"Authorization: Bearer " + token.substr(0, 31) + "\r\n", false},
      {"Authorization: Basic " + token + "\r\n", false},
      {"X-Authorization: Bearer " + token + "\r\n", false},
      {"Authorization: Bearer " + token + "\r\nAuthorization: Bearer " + token + "\r\n", false},
      {"", false},
  };
  for (const auto& [head, ok] : cases) EXPECT_EQ(BearerTokenMatches(Fields(head), token), ok) << head;
  // An empty expected token never matches, not even against an empty Bearer value.
  EXPECT_FALSE(BearerTokenMatches(Fields("Authorization: Bearer \r\n"), ""));
}

}  // namespace
}  // namespace murn
