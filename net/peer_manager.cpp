/*
 * Builds each peer-protocol message by appending little-endian fields to a fresh payload and
 * handing it, with its command name, to Make, which stamps the manager's network magic. magic_ is
 * the only state, so every builder is const and gives the same bytes for the same arguments.
 * Oversized inputs are treated two ways: inv, comine and solution throw std::invalid_argument,
 * while addr and getblocks truncate quietly so that their one-byte counts still fit.
 */
#include "net/peer_manager.h"

#include <algorithm>
#include <stdexcept>

#include "core/compat_peer_socket.h"

namespace murn {

// Verack and reject rely on the default empty payload, so their messages carry only magic and
// command.
P2PMessage PeerManager::Make(const char* command, Bytes payload) const {
  P2PMessage m;
  m.magic = magic_;
  m.command = command;
  m.payload = std::move(payload);
  return m;
}

P2PMessage PeerManager::BuildInvMessage(const std::vector<InvItem>& items) const {
  // The check comes before the u16 cast, so the written count can never wrap.
  if (items.size() > MAX_INV_ITEMS) throw std::invalid_argument("Too many inventory items (max 1000)");
  Bytes p;
  // The reserve is 2 bytes for the count plus 36 per item. It is only a capacity hint, and the
  // payload comes out the same without it.
  p.reserve(2 + 36 * items.size());
  AppendU16LE(p, static_cast<uint16_t>(items.size()));
  for (const InvItem& item : items) {
    AppendU32LE(p, static_cast<uint32_t>(item.type));
    AppendBytes(p, item.hash);
  }
  return Make("inv", std::move(p));
}

P2PMessage PeerManager::BuildAddrMessage(const std::vector<std::pair<std::string, uint16_t>>& addresses) const {
  // Extra entries are dropped rather than refused: 45 addresses give a count of 30, and only the
  // first 30 are encoded, so the u8 cast never truncates.
  size_t n = std::min(addresses.size(), MAX_ADDR_ENTRIES);
  Bytes p;
  AppendU8(p, static_cast<uint8_t>(n));
  for (size_t i = 0; i < n; ++i) {
    auto ip = compat::InetAddrBytes(addresses[i].first);
    AppendBytes(p, ip.data(), ip.size());
    AppendU16LE(p, addresses[i].second);
  }
  return Make("addr", std::move(p));
}

P2PMessage PeerManager::BuildCOMineMessage(const Bytes32& prev_hash, uint64_t height, uint32_t nonce,
                                           const Bytes32& claimed_hash, const Bytes& script) const {
  // A 256-byte script would write a length byte of 0 yet still append 256 bytes, so anything over
  // 255 is refused.
  if (script.size() > MAX_PAYOUT_SCRIPT) throw std::invalid_argument("Payout script too long (max 255 bytes)");
  Bytes p;
  AppendBytes(p, prev_hash);
  AppendU64LE(p, height);
  AppendU32LE(p, nonce);
  AppendBytes(p, claimed_hash);
  AppendU8(p, static_cast<uint8_t>(script.size()));
  AppendBytes(p, script);
  return Make("comine", std::move(p));
}

P2PMessage PeerManager::BuildGetBlocksMessage(const Bytes32& tip, const std::vector<Bytes32>& locator,
                                              const Bytes32& stop) const {
  // The tip always comes first, and locator entries are added only while fewer than 32 hashes are
  // held, so at most 31 come from the locator. Duplicates are kept as given.
  std::vector<const Bytes32*> hashes{&tip};
  for (const Bytes32& h : locator) {
    if (hashes.size() >= MAX_LOCATOR_HASHES) break;
    hashes.push_back(&h);
  }
  Bytes p;
  AppendU32LE(p, 1);
  AppendU8(p, static_cast<uint8_t>(hashes.size()));
  for (const Bytes32* h : hashes) AppendBytes(p, *h);
  AppendBytes(p, stop);
  return Make("getblocks", std::move(p));
}

P2PMessage PeerManager::BuildVersionMessage(int64_t unix_time, uint64_t height) const {
  Bytes p;
  AppendU32LE(p, 1);  // protocol version
  AppendU64LE(p, 1);  // services
  AppendU64LE(p, static_cast<uint64_t>(unix_time));
  AppendU64LE(p, height);
  // sizeof counts the terminating NUL, so one is subtracted. The 12-character agent makes the
  // payload 4+8+8+8+1+12+1 = 42 bytes.
  const size_t agent_len = sizeof USER_AGENT - 1;
  AppendU8(p, static_cast<uint8_t>(agent_len));
  AppendBytes(p, reinterpret_cast<const uint8_t*>(USER_AGENT), agent_len);
  AppendU8(p, 1);  // relay
  return Make("version", std::move(p));
}

P2PMessage PeerManager::BuildVerackMessage() const { return Make("verack"); }
P2PMessage PeerManager::BuildRejectMessage() const { return Make("reject"); }

P2PMessage PeerManager::BuildPingMessage(uint64_t nonce) const {
  Bytes p;
  AppendU64LE(p, nonce);
  return Make("ping", std::move(p));
}

P2PMessage PeerManager::BuildPongMessage(uint64_t nonce) const {
  Bytes p;
  AppendU64LE(p, nonce);
  return Make("pong", std::move(p));
}

// Same layout as comine without claimed_hash; the length byte has the same 255 limit.
P2PMessage PeerManager::BuildSolutionMessage(const Bytes32& prev_hash, uint64_t height, uint32_t nonce,
                                             const Bytes& script) const {
  if (script.size() > MAX_PAYOUT_SCRIPT) throw std::invalid_argument("Payout script too long (max 255 bytes)");
  Bytes p;
  AppendBytes(p, prev_hash);
  AppendU64LE(p, height);
  AppendU32LE(p, nonce);
  AppendU8(p, static_cast<uint8_t>(script.size()));
  AppendBytes(p, script);
  return Make("solution", std::move(p));
}

}  // namespace murn
