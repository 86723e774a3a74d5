// Which gossiped addresses a node may dial.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace murn::net {

// False for a text that is not a dotted IPv4 address, for port 0, for
// 0.0.0.0/8, 224.0.0.0/4 (multicast) and 240.0.0.0/4 (reserved, broadcast),
// and for 127.0.0.0/8 on any of `own_ports` (the node's peer, RPC and
// explorer ports), so peers cannot steer dials at local services.
bool IsDialableAddress(const std::string& ip, uint16_t port, const std::vector<uint16_t>& own_ports);

}  // namespace murn::net
