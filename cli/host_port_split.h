// A --connect entry as host and port.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace murn::cli {

struct HostPort {
  std::string host;
  uint16_t port = 0;
};

// Splits at the last ':'. The port is the leading decimal number of the
// text after it; `default_port` when there is no ':' or the text does not
// begin with a digit. Nothing for a port above 65535.
std::optional<HostPort> SplitConnectEntry(const std::string& entry, uint16_t default_port);

}  // namespace murn::cli
