// The explorer's request and reply records and their text forms.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace murn::explorer {

struct HttpRequest {
  std::string method;   // first word of the request line, case kept
  std::string path;     // raw request target, query included, nothing decoded
  std::string version;
  std::unordered_map<std::string, std::string> headers;  // names as sent; last value wins
  std::string body;                                      // after the header block, leading CR/LF removed
  std::vector<std::string> segments;                     // non-empty pieces of path between '/'
  // The connection's peer ("a.b.c.d"), set by the server, not by Parse.
  std::string peer_address;

  // Never fails; an empty or garbled text gives empty fields.
  static HttpRequest Parse(const std::string& text);
};

struct HttpResponse {
  int status = 200;
  std::string status_text = "OK";
  std::string content_type = "text/html";  // media type; the charset is added on the wire
  std::string body;
  std::unordered_map<std::string, std::string> headers;

  static HttpResponse HTML(const std::string& body);
  // The status text stays "OK" whatever the status.
  static HttpResponse JSON(const std::string& body, int status = 200);
  // 404 with {"error":"Not found: WHAT"}, WHAT escaped as a JSON string.
  static HttpResponse NotFound(const std::string& what);

  std::string Serialize() const;
};

// The value of query key `key`: after the first "key=" anywhere in the raw
// path (so "address" is found inside "myaddress="), up to the next '&' or the
// end; nothing decoded. Empty when the key does not occur.
std::string QueryValue(const HttpRequest& req, const std::string& key);

}  // namespace murn::explorer
