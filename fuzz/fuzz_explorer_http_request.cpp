// The explorer's request parser on arbitrary texts: nothing crashes, the
// pieces stay within the text, and a reply serialises.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "explorer/http_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto req = murn::explorer::HttpRequest::Parse(text);
  size_t total = req.method.size() + req.path.size() + req.version.size() + req.body.size();
  for (const auto& s : req.segments) {
    if (s.empty() || s.find('/') != std::string::npos) std::abort();
  }
  if (total > text.size()) std::abort();
  std::string wire = murn::explorer::HttpResponse::NotFound(req.path).Serialize();
  if (wire.rfind("HTTP/1.1 404 OK\r\n", 0) != 0) std::abort();
  return 0;
}
