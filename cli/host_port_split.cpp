/*
 * Splits a --connect entry into host and port. Digits are read until the first non-digit: "h:80x"
 * gives 80, "h:x" keeps the default, and "h:70000" gives nothing.
 */
#include "cli/host_port_split.h"

namespace murn::cli {

std::optional<HostPort> SplitConnectEntry(const std::string& entry, uint16_t default_port) {
  const size_t colon = entry.rfind(':');
  if (colon == std::string::npos) return HostPort{entry, default_port};
  HostPort out{entry.substr(0, colon), default_port};
  uint32_t value = 0;
  bool any = false;
  for (size_t i = colon + 1; i < entry.size() && entry[i] >= '0' && entry[i] <= '9'; ++i) {
    value = value * 10 + static_cast<uint32_t>(entry[i] - '0');
    if (value > 65535) return std::nullopt;
    any = true;
  }
  if (any) out.port = static_cast<uint16_t>(value);
  return out;
}

}  // namespace murn::cli
