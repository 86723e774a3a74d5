// Builders for the peer protocol's messages, all carrying one network magic.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "net/inventory.h"
#include "net/p2p_message.h"

namespace murn {

inline constexpr uint64_t PING_NONCE = 0xDEADBEEF;
inline constexpr size_t MAX_INV_ITEMS = 1'000;
inline constexpr size_t MAX_ADDR_ENTRIES = 30;
inline constexpr size_t MAX_LOCATOR_HASHES = 32;
inline constexpr size_t MAX_PAYOUT_SCRIPT = 255;
inline constexpr char USER_AGENT[] = "/Murn:0.1.0/";

class PeerManager {
 public:
  explicit PeerManager(uint32_t magic) : magic_(magic) {}
  ~PeerManager() = default;

  // "inv": u16 count then the items. Throws std::invalid_argument past 1,000
  // items (receivers refuse larger lists).
  P2PMessage BuildInvMessage(const std::vector<InvItem>& items) const;
  // "addr": the first 30 entries, each host through the dotted-quad parser.
  P2PMessage BuildAddrMessage(const std::vector<std::pair<std::string, uint16_t>>& addresses) const;
  // "comine". Throws std::invalid_argument for a script over 255 bytes.
  P2PMessage BuildCOMineMessage(const Bytes32& prev_hash, uint64_t height, uint32_t nonce,
                                const Bytes32& claimed_hash, const Bytes& script) const;
  // "getblocks": tip, then locator entries up to 32 hashes in all, then stop.
  P2PMessage BuildGetBlocksMessage(const Bytes32& tip, const std::vector<Bytes32>& locator,
                                   const Bytes32& stop) const;

  // "version" as this node sends it (42 bytes).
  P2PMessage BuildVersionMessage(int64_t unix_time, uint64_t height) const;
  P2PMessage BuildVerackMessage() const;
  P2PMessage BuildPingMessage(uint64_t nonce = PING_NONCE) const;
  P2PMessage BuildPongMessage(uint64_t nonce) const;
  P2PMessage BuildRejectMessage() const;
  // "solution" of the mining loop. Throws std::invalid_argument for a script
  // over 255 bytes.
  P2PMessage BuildSolutionMessage(const Bytes32& prev_hash, uint64_t height, uint32_t nonce,
                                  const Bytes& script) const;

  uint32_t magic_;

 private:
  P2PMessage Make(const char* command, Bytes payload = {}) const;
};

}  // namespace murn
