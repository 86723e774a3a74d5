// The state one peer loop keeps for its connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "chain/script_index.h"
#include "core/bytes.h"
#include "net/connection.h"
#include "net/peer_manager.h"

namespace murn::net {

struct PeerSession {
  using Clock = std::chrono::steady_clock;
  // Block hashes remembered from this loop's own "getdata" requests.
  static constexpr size_t MAX_ASKED = 2'000;

  PeerSession(std::shared_ptr<Connection> conn, std::string id, uint32_t magic)
      : connection(std::move(conn)), peer_id(std::move(id)), builder(magic) {}

  void Send(const P2PMessage& m) const { connection->Send(m); }
  const std::string& Host() const { return connection->host_; }

  // Remembers a block asked for by hash; the oldest goes past the bound.
  void NoteAsked(const Bytes32& hash) {
    if (!asked.insert(hash).second) return;
    asked_order.push_back(hash);
    while (asked_order.size() > MAX_ASKED) {
      asked.erase(asked_order.front());
      asked_order.pop_front();
    }
  }
  // True (and forgotten) when the hash was asked for.
  bool TakeAsked(const Bytes32& hash) { return asked.erase(hash) != 0; }

  std::shared_ptr<Connection> connection;
  std::string peer_id;
  PeerManager builder;

  bool version_seen = false;
  bool verack_seen = false;
  bool handshake_done = false;
  Clock::time_point last_ping;
  // The first "ping" since the last "pong" with its nonce.
  std::optional<Clock::time_point> ping_unanswered_since;
  Clock::time_point last_getblocks;
  Clock::time_point last_block;
  // Blocks from this peer accepted since the last "getblocks" sent.
  uint64_t blocks_since_request = 0;

  // For the rate limit's exemption of requested blocks: whether a
  // "getblocks" went out, and the "block" messages that arrived since.
  bool requested_any = false;
  uint64_t blocks_arrived_since_request = 0;
  std::unordered_set<Bytes32, Bytes32Hasher> asked;
  std::deque<Bytes32> asked_order;

  // Answer bytes served in the Unix minute `serve_minute`.
  uint64_t serve_minute = 0;
  uint64_t served_bytes = 0;
};

}  // namespace murn::net
