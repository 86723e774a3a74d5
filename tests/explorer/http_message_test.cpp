/*
 * Tests request parsing and response serialization of the explorer's HTTP message types against
 * raw texts and exact expected bytes. Requests are split into method, path, version, headers and
 * body, and the path is further split into non-empty segments. Responses are compared byte for
 * byte, including the fixed headers and the configured origin. NotFound is checked to produce a
 * JSON error body even for control bytes and invalid UTF-8.
 */
#include <gtest/gtest.h>

#include "core/deployment_settings.h"
#include "explorer/http_message.h"

namespace murn::explorer {
namespace {

using Segments = std::vector<std::string>;

TEST(HttpRequest, RequestLineAndSegments) {
  struct Case {
    const char* text;
    const char* method;
    const char* path;
    const char* version;
    Segments segments;
  };
  // Traced cases: "//block//height/7/" gives three segments, so doubled and trailing slashes add
  // no empty segment. The query string stays inside the last segment as well as the path, and a
  // line without a version leaves version empty. Empty or CRLF-only input leaves every field
  // empty.
  const Case cases[] = {
      {"GET /api/balance?address=Mx HTTP/1.1\r\n\r\n", "GET", "/api/balance?address=Mx", "HTTP/1.1",
       {"api", "balance?address=Mx"}},
      {"GET //block//height/7/ HTTP/1.1\r\n\r\n", "GET", "//block//height/7/", "HTTP/1.1", {"block", "height", "7"}},
      {"get  /x", "get", "/x", "", {"x"}},
      {"", "", "", "", {}},
      {"\r\n", "", "", "", {}},
      {"GET a/b HTTP/1.0", "GET", "a/b", "HTTP/1.0", {"a", "b"}},
  };
  for (const auto& c : cases) {
    HttpRequest r = HttpRequest::Parse(c.text);
    EXPECT_EQ(r.method, c.method) << c.text;
    EXPECT_EQ(r.path, c.path) << c.text;
    EXPECT_EQ(r.version, c.version) << c.text;
    EXPECT_EQ(r.segments, c.segments) << c.text;
  }
}

TEST(HttpRequest, HeadersAndBody) {
  HttpRequest r = HttpRequest::Parse(
      "POST / HTTP/1.1\r\nHost:abc\r\nX-Real-IP: 1.2.3.4\r\nnocolon\r\nA: 1\r\nA: 2\r\n\r\n\r\n\nbody\r\nmore");
  EXPECT_EQ(r.headers.at("Host"), "bc");
  EXPECT_EQ(r.headers.at("X-Real-IP"), "1.2.3.4");
  EXPECT_EQ(r.headers.at("A"), "2");
  // "nocolon" adds no header and the two A lines share one key, with the later value kept, which
  // leaves three entries.
  EXPECT_EQ(r.headers.size(), 3u);
  EXPECT_EQ(r.body, "body\r\nmore");

  // A header cut off right after its colon records an empty value, whether or not a line end
  // follows.
  HttpRequest cut = HttpRequest::Parse("GET / HTTP/1.1\r\nX:");
  EXPECT_EQ(cut.headers.at("X"), "");
  EXPECT_EQ(HttpRequest::Parse("GET / HTTP/1.1\r\nX:\r\n").headers.at("X"), "");

  // Bare LF line endings have no header/body boundary.
  HttpRequest lf = HttpRequest::Parse("GET / HTTP/1.1\nA: 1\n\nB: 2\nbody");
  EXPECT_EQ(lf.headers.at("A"), "1");
  EXPECT_EQ(lf.headers.at("B"), "2");
  // B, after the LF-only blank line, is still read as a header, so nothing ends the header block.
  EXPECT_EQ(lf.body, "");
}

TEST(HttpResponse, SerializeWritesTheExactWireForm) {
  // Header order and spelling are fixed. Content-Length is the body's byte count (1), and the
  // origin value is whatever EXPLORER_ORIGIN expands to.
  EXPECT_EQ(HttpResponse::HTML("x").Serialize(),
            std::string("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 1\r\n"
                        "Connection: close\r\nAccess-Control-Allow-Origin: ") +
                EXPLORER_ORIGIN +
                "\r\nX-Content-Type-Options: nosniff\r\n"
                "Content-Security-Policy: object-src 'none'; frame-ancestors 'self'; base-uri 'none'\r\n\r\nx");
  HttpResponse png;
  png.content_type = "image/png";
  // The body holds two NUL bytes, so Content-Length 6 and the last six wire bytes show the body is
  // handled as bytes, not cut at the first NUL.
  png.body = std::string("\x89PNG\0\0", 6);
  png.status = 302;
  png.status_text = "Found";
  png.headers["Location"] = "/tx/ab";
  std::string wire = png.Serialize();
  // A custom content type also gets "; charset=utf-8" appended, and the status line uses status
  // and status_text as set. rfind at position 0 checks for a prefix.
  EXPECT_EQ(wire.rfind("HTTP/1.1 302 Found\r\nContent-Type: image/png; charset=utf-8\r\nContent-Length: 6\r\n", 0), 0u);
  // Extra headers come last, directly before the blank line that ends the header block.
  EXPECT_NE(wire.find("\r\nLocation: /tx/ab\r\n\r\n"), std::string::npos);
  EXPECT_EQ(wire.substr(wire.size() - 6), png.body);
  HttpResponse defaults;
  EXPECT_EQ(defaults.status, 200);
  EXPECT_EQ(defaults.status_text, "OK");
  EXPECT_EQ(defaults.content_type, "text/html");
}

TEST(HttpResponse, JsonAndNotFound) {
  HttpResponse forbidden = HttpResponse::JSON("{}", 403);
  // JSON sets only the code, so status_text keeps its default of "OK".
  EXPECT_EQ(forbidden.Serialize().rfind("HTTP/1.1 403 OK\r\nContent-Type: application/json; charset=utf-8\r\n", 0), 0u);
  HttpResponse nf = HttpResponse::NotFound("/a\"b\\\x01");
  EXPECT_EQ(nf.status, 404);
  EXPECT_EQ(nf.status_text, "OK");
  EXPECT_EQ(nf.body, "{\"error\":\"Not found: /a\\\"b\\\\\\u0001\"}");
  // A path that is not UTF-8 still gives a JSON body.
  EXPECT_EQ(HttpResponse::NotFound("/\xFF\xC3").body, "{\"error\":\"Not found: /\\ufffd\\ufffd\"}");
}

}  // namespace
}  // namespace murn::explorer
