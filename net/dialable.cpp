/*
 * Filters gossiped peer addresses before the node dials them.
 */
#include "net/dialable.h"

#include <algorithm>

#include "core/compat_peer_socket.h"

namespace murn::net {

bool IsDialableAddress(const std::string& ip, uint16_t port, const std::vector<uint16_t>& own_ports) {
  std::array<uint8_t, 4> a{};
  if (port == 0 || !compat::ParseIpv4(ip, a)) return false;
  if (a[0] == 0 || a[0] >= 224) return false;
  if (a[0] == 127 && std::find(own_ports.begin(), own_ports.end(), port) != own_ports.end()) return false;
  return true;
}

}  // namespace murn::net
