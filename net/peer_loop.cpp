// The peer loop: the handshake, the timers, the rate limit and the
// dispatch of each message to its handler.
#include <exception>
#include <iostream>

#include "chain/blockchain.h"
#include "core/hash.h"
#include "net/node_server.h"
#include "net/payloads.h"
#include "net/peer_session.h"

namespace murn::net {

void NodeServer::HandlePeer(std::shared_ptr<Connection> connection, std::string peer_id, bool inbound) {
  PeerSession s(connection, peer_id, magic_);
  const uint64_t tip = chain_ ? chain_->TipHeight() : 0;
  s.Send(s.builder.BuildVersionMessage(static_cast<int64_t>(settings_.clock()), tip));
  s.last_ping = s.last_getblocks = s.last_block = PeerSession::Clock::now();

  while (connection->IsOpen() && running_.load()) {
    const auto now = PeerSession::Clock::now();
    if (now - s.last_ping >= settings_.peer_timing.ping_interval) {
      s.Send(s.builder.BuildPingMessage());
      s.last_ping = now;
      if (!s.ping_unanswered_since) s.ping_unanswered_since = now;
    }
    if (RequestDue(s, now)) RequestBlocks(s);

    std::optional<P2PMessage> msg = connection->RecvMessage(magic_);
    if (!msg) break;
    if (msg->command.empty()) {  // nothing arrived within the header wait
      orphans_.Expire(settings_.clock());
      // Judged only once nothing more is waiting: a "pong" may sit behind
      // a long answer the peer was still sending.
      const auto since = s.ping_unanswered_since;
      if (since && PeerSession::Clock::now() - *since >= settings_.peer_timing.ping_timeout) {
        refusals_.Write(connection->host_, "ping unanswered",
                        "  [P2P] " + peer_id + " left a ping unanswered; closing\n");
        break;
      }
      continue;
    }
    if (!IsRequestedBlock(s, *msg) && !AllowMessage(peer_id, connection->host_)) continue;
    try {
      Dispatch(s, *msg);
    } catch (const std::exception& e) {
      // A failing look-up or callback costs this message, not the peer.
      refusals_.Write(connection->host_, msg->command + " failed",
                      "  [P2P] " + msg->command + " from " + peer_id + " failed: " + e.what() + "\n");
    }
    if (s.handshake_done) connection->handshake_done_ = true;
  }

  bool entry_left = false;
  {
    std::lock_guard<std::mutex> lock(peers_mutex_);
    auto it = peers_.find(peer_id);
    if (it != peers_.end() && it->second == connection) peers_.erase(it);
    entry_left = peers_.count(peer_id) != 0;
    if (!connection->slot_released_) Decrement(inbound ? inbound_count_ : outbound_count_);
    if (!entry_left) {
      // The rate tables are keyed per source port; without this they grow
      // with every connection ever made.
      std::lock_guard<std::mutex> dos(dos_mutex_);
      msg_counts_.erase(peer_id);
      msg_window_.erase(peer_id);
    }
  }
  // The socket stays open until the last owner lets go; a loop that ends on
  // a framing error must still stop its peer.
  connection->Shutdown();
  RecomputeBestPeerHeight();
  dial_cv_.notify_all();
}

void NodeServer::Dispatch(PeerSession& s, const P2PMessage& m) {
  const std::string& c = m.command;
  if (c == "version") {
    OnVersion(s, m);
  } else if (c == "verack") {
    OnVerack(s);
  } else if (c == "ping") {
    s.Send(s.builder.BuildPongMessage(ParsePingNonce(m.payload)));
  } else if (c == "pong") {
    if (ParsePingNonce(m.payload) == PING_NONCE) s.ping_unanswered_since.reset();
  } else if (c == "block") {
    OnBlock(s, m);
  } else if (c == "tx") {
    OnTx(s, m);
  } else if (c == "getblocks") {
    OnGetBlocks(s, m);
  } else if (c == "inv") {
    OnInv(s, m);
  } else if (c == "getdata") {
    OnGetData(s, m);
  } else if (c == "getaddr") {
    OnGetAddr(s);
  } else if (c == "mempool") {
    OnMempool(s);
  } else if (c == "addr") {
    OnAddr(m);
  } else if (c == "solution") {
    OnSolution(s, m);
  } else if (c == "comine") {
    OnCOMine(s, m);
  }
  // Anything else ("reject", unknown commands) is ignored.
}

void NodeServer::OnVersion(PeerSession& s, const P2PMessage& m) {
  if (auto height = ParseVersionHeight(m.payload)) NotePeerHeight(*s.connection, *height);
  s.Send(s.builder.BuildVerackMessage());
  if (!s.version_seen) {
    s.version_seen = true;
    // After an early "verack" the handshake completes here, but the first
    // request is left to the timer.
    if (s.verack_seen) s.handshake_done = true;
  }
}

void NodeServer::OnVerack(PeerSession& s) {
  if (s.version_seen || s.handshake_done) {
    s.handshake_done = true;
    RequestBlocks(s);
  }
  s.verack_seen = true;
}

// One rule whether downloading or synced: while an answer is still arriving
// (some blocks since the request, the last one recent) nothing is asked, so
// a peer is never sent a second request that it would answer with blocks
// already on their way.
bool NodeServer::RequestDue(const PeerSession& s, std::chrono::steady_clock::time_point now) const {
  if (!s.handshake_done) return false;
  if (s.blocks_since_request >= BLOCKS_PER_ANSWER) return true;
  if (s.blocks_since_request > 0) return now - s.last_block >= settings_.peer_timing.quiet_interval;
  return now - s.last_getblocks >= settings_.peer_timing.request_interval;
}

void NodeServer::RequestBlocks(PeerSession& s) {
  s.Send(BuildChainLocatorGetBlocks());
  s.last_getblocks = PeerSession::Clock::now();
  s.blocks_since_request = 0;
  s.requested_any = true;
  s.blocks_arrived_since_request = 0;
}

// Blocks the loop asked for pass the rate limit uncounted: those of a
// "getblocks" answer (up to its 500) and those named in a "getdata".
bool NodeServer::IsRequestedBlock(PeerSession& s, const P2PMessage& m) {
  if (m.command != "block") return false;
  bool requested = s.requested_any && s.blocks_arrived_since_request < BLOCKS_PER_ANSWER;
  ++s.blocks_arrived_since_request;
  if (m.payload.size() >= BLOCK_HEADER_SIZE) {
    requested = s.TakeAsked(Hash256d(m.payload.data(), BLOCK_HEADER_SIZE)) || requested;
  }
  return requested;
}

}  // namespace murn::net
