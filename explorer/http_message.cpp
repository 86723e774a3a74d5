/*
 * Turns raw request text into an HttpRequest, and an HttpResponse into the bytes sent back. Parse
 * reads the request line, then header lines up to a "\r" line, then the body, and last splits the
 * path into the segments the router matches on. The response helpers set status and media type,
 * and Serialize adds fixed CORS and security headers before the body.
 */
#include "explorer/http_message.h"

#include "core/deployment_settings.h"
#include "rpc/json_builder.h"

namespace murn::explorer {

namespace {

// These are the six ASCII white-space characters; a trailing '\r' on the request line ends a word
// instead of joining version.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The first three white-space separated words of a line.
void SplitRequestLine(const std::string& line, HttpRequest& req) {
  // A missing word stays empty; text after the third word is ignored.
  std::string* words[3] = {&req.method, &req.path, &req.version};
  size_t i = 0;
  for (std::string* word : words) {
    while (i < line.size() && IsSpace(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !IsSpace(line[i])) ++i;
    *word = line.substr(start, i - start);
  }
}

}  // namespace

HttpRequest HttpRequest::Parse(const std::string& text) {
  HttpRequest req;
  size_t eol = text.find('\n');
  size_t pos;
  // The request line ends at the first '\n'. With no '\n', the whole text is the request line and
  // there are no headers.
  if (!text.empty()) SplitRequestLine(text.substr(0, eol), req);
  pos = eol == std::string::npos ? text.size() : eol + 1;

  bool blank_line = false;
  while (pos < text.size()) {
    eol = text.find('\n', pos);
    std::string line = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
    pos = eol == std::string::npos ? text.size() : eol + 1;
    // Only a line holding just "\r" ends the headers. An empty line from a bare "\n" has no colon
    // and is skipped like any other colon-less line.
    if (line == "\r") {
      blank_line = true;
      break;
    }
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The character right after the colon is skipped, whatever it is.
    std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : std::string();
    if (!value.empty() && value.back() == '\r') value.pop_back();
    req.headers[line.substr(0, colon)] = value;
  }
  // A body is kept only after the "\r" blank line; text made only of CR and LF gives an empty
  // body.
  if (blank_line && pos < text.size()) {
    size_t start = text.find_first_not_of("\r\n", pos);
    req.body = start == std::string::npos ? std::string() : text.substr(start);
  }

  // Skips one leading '/', then keeps the non-empty pieces. "/a//b/" gives a and b, and
  // "/api/x?y=1" gives api and x?y=1.
  size_t p = !req.path.empty() && req.path[0] == '/' ? 1 : 0;
  while (p <= req.path.size()) {
    size_t slash = req.path.find('/', p);
    if (slash == std::string::npos) slash = req.path.size();
    if (slash > p) req.segments.push_back(req.path.substr(p, slash - p));
    p = slash + 1;
  }
  return req;
}

HttpResponse HttpResponse::HTML(const std::string& body) {
  HttpResponse r;
  r.body = body;
  return r;
}

HttpResponse HttpResponse::JSON(const std::string& body, int status) {
  HttpResponse r;
  r.status = status;
  r.content_type = "application/json";
  r.body = body;
  return r;
}

HttpResponse HttpResponse::NotFound(const std::string& what) {
  return JSON("{\"error\":\"Not found: " + JsonBuilder::Escape(what) + "\"}", 404);
}

std::string HttpResponse::Serialize() const {
  std::string out;
  out.reserve(body.size() + 256);
  out += "HTTP/1.1 " + std::to_string(status) + " " + status_text + "\r\n";
  out += "Content-Type: " + content_type + "; charset=utf-8\r\n";
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n";
  out += std::string("Access-Control-Allow-Origin: ") + EXPLORER_ORIGIN + "\r\n";
  // No guessing of content types, no plug-ins, no framing by other sites and
  // no <base> that would redirect the pages' relative links.
  out += "X-Content-Type-Options: nosniff\r\n";
  out += "Content-Security-Policy: object-src 'none'; frame-ancestors 'self'; base-uri 'none'\r\n";
  // Extra headers follow the fixed ones and are not checked against them.
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  out += body;
  return out;
}

std::string QueryValue(const HttpRequest& req, const std::string& key) {
  const size_t at = req.path.find(key + "=");
  if (at == std::string::npos) return std::string();
  const size_t from = at + key.size() + 1;
  const size_t amp = req.path.find('&', from);
  return req.path.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
}

}  // namespace murn::explorer
