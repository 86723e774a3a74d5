// Peer entries over arbitrary text: the host is the text before the last
// colon and a port is answered only when it fits 16 bits.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/args.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view entry(reinterpret_cast<const char*>(data), size);
  auto hp = murn::cli::SplitHostPort(entry, 8333);
  const size_t colon = entry.rfind(':');
  if (!hp) {
    // Refused only for a number past 65535.
    if (colon == std::string_view::npos || colon + 6 > size) std::abort();
    return 0;
  }
  const std::string_view expected_host = colon == std::string_view::npos ? entry : entry.substr(0, colon);
  if (hp->first != expected_host) std::abort();
  if (colon == std::string_view::npos && hp->second != 8333) std::abort();
  return 0;
}
