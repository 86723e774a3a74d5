// In-process peers for the peer-loop tests: a NodeServer over a real chain
// and mempool on a run-time port, and a scripted probe peer that speaks raw
// frames from a chosen 127.0.0.x address.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "chain/mempool.h"
#include "core/compat_peer_socket.h"
#include "core/network_config.h"
#include "kit/chain_harness.h"
#include "net/connection.h"
#include "net/node_server.h"
#include "net/node_server_test_access.h"
#include "net/payloads.h"
#include "net/peer_manager.h"

namespace murn::net::peertest {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

inline uint32_t Magic() { return RegtestConfig().magic; }

// Limits only bound a failing wait; a passing one returns as soon as it holds.
inline bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
  auto until = SteadyClock::now() + limit;
  while (!pred()) {
    if (SteadyClock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline P2PMessage Msg(const std::string& command, Bytes payload = {}) { return P2PMessage{Magic(), command, payload}; }
inline P2PMessage BlockMsg(const Block& b) { return Msg("block", b.Serialize()); }
inline P2PMessage GetData(const std::vector<InvItem>& items) {
  P2PMessage m = PeerManager(Magic()).BuildInvMessage(items);
  m.command = "getdata";
  return m;
}

// A server on 127.0.0.1 with its own regression-test chain (genesis only)
// and mempool; chain and server share the harness's fake clock.
struct TestPeer {
  explicit TestPeer(bool start = true) {
    h.InsertGenesis();
    NodeServer::Settings settings;
    settings.clock = [this] { return h.now.load(); };
    settings.connection_timing.header_wait = 50ms;
    settings.peer_timing.request_interval = 2s;
    server = std::make_unique<NodeServer>(0, Magic(), &h.chain, &pool, std::move(settings));
    NodeServer::Hooks hooks;
    hooks.on_block = [this](const Block&, const std::string&) { ++blocks_accepted; };
    server->SetHooks(std::move(hooks));
    // The peer loop's refusal lines go where the chain's own lines go.
    NodeServerTestAccess(*server).Refusals().out_ = &h.err;
    if (start) {
      EXPECT_TRUE(server->Start());
    }
  }
  uint16_t Port() const { return server->ListeningPort(); }
  uint64_t Height() const { return h.chain.TipHeight(); }
  Bytes32 TipHash() const { return h.chain.Tip().GetHash(); }

  kit::ChainHarness h;
  Mempool pool;
  std::atomic<int> blocks_accepted{0};
  // Last member: destroyed (and its threads ended) before the chain.
  std::unique_ptr<NodeServer> server;
};

// A raw peer: sends any frame and reads what comes back.
class Probe {
 public:
  explicit Probe(uint16_t port, const std::string& from = "127.0.0.2")
      : conn_(compat::ConnectTcpFrom(from, "127.0.0.1", port, 2000), "server", port, false), from_(from) {
    conn_.timing_.header_wait = 20ms;
  }
  bool Ok() const { return conn_.sock_.load() >= 0 && conn_.IsOpen(); }
  // A peer about to stop reading: what the kernel buffers for it stays small.
  void ShrinkReceiveBuffer() { compat::SetRecvBuffer(conn_.sock_.load(), 4096); }
  const std::string& From() const { return from_; }

  void Send(const P2PMessage& m) { conn_.Send(m); }
  void Send(const std::string& command, Bytes payload = {}) { conn_.Send(Msg(command, std::move(payload))); }

  // Reads until a frame with `command` arrives; empty on time-out or close.
  std::optional<P2PMessage> Await(const std::string& command, std::chrono::milliseconds limit = 20s) {
    auto until = SteadyClock::now() + limit;
    while (SteadyClock::now() < until) {
      auto m = conn_.RecvMessage(Magic());
      if (!m) return std::nullopt;
      if (m->command.empty()) continue;
      log_.push_back(*m);
      if (m->command == command) return m;
    }
    return std::nullopt;
  }
  // Every frame arriving within `span`.
  std::vector<P2PMessage> Collect(std::chrono::milliseconds span) {
    std::vector<P2PMessage> out;
    auto until = SteadyClock::now() + span;
    while (SteadyClock::now() < until) {
      auto m = conn_.RecvMessage(Magic());
      if (!m) break;
      if (m->command.empty()) continue;
      log_.push_back(*m);
      out.push_back(*m);
    }
    return out;
  }
  // Sends a "ping" and returns the frames that arrive before its "pong": the
  // server answers in order, so everything it does for earlier messages is
  // done by then. The loop's own "version", "ping" and "getblocks" are left
  // out.
  std::vector<P2PMessage> Fence(std::chrono::milliseconds limit = 20s) {
    const uint64_t nonce = ++fence_nonce_;
    Send(PeerManager(Magic()).BuildPingMessage(nonce));
    std::vector<P2PMessage> out;
    auto until = SteadyClock::now() + limit;
    while (SteadyClock::now() < until) {
      auto m = conn_.RecvMessage(Magic());
      if (!m) break;
      if (m->command.empty()) continue;
      log_.push_back(*m);
      if (m->command == "pong" && ParsePingNonce(m->payload) == nonce) return out;
      if (m->command != "ping" && m->command != "getblocks" && m->command != "version") out.push_back(*m);
    }
    ADD_FAILURE() << "no pong from the server";
    return out;
  }
  // True when the server closes the connection within `limit`.
  bool SeesClose(std::chrono::milliseconds limit = 15s) {
    auto until = SteadyClock::now() + limit;
    while (SteadyClock::now() < until) {
      auto m = conn_.RecvMessage(Magic());
      if (!m) return !conn_.IsOpen() || conn_.LastFailure() == RecvFailure::Closed;
    }
    return false;
  }
  // "version" (announcing `height`) then "verack"; waits for the server's verack.
  void Handshake(uint64_t height = 0) {
    Send(PeerManager(Magic()).BuildVersionMessage(1, height));
    ASSERT_TRUE(Await("verack").has_value());
    Send("verack");
  }
  // Reads until `n` frames of `command` have arrived in all.
  bool AwaitCount(const std::string& command, size_t n, std::chrono::milliseconds limit = 20s) {
    auto until = SteadyClock::now() + limit;
    while (Count(command) < n && SteadyClock::now() < until) {
      auto m = conn_.RecvMessage(Magic());
      if (!m) return false;
      if (!m->command.empty()) log_.push_back(*m);
    }
    return Count(command) >= n;
  }
  size_t Count(const std::string& command) const {
    size_t n = 0;
    for (const auto& m : log_) n += m.command == command ? 1 : 0;
    return n;
  }

 private:
  Connection conn_;
  std::string from_;
  std::vector<P2PMessage> log_;
  uint64_t fence_nonce_ = 1000;
};

inline size_t CountOf(const std::vector<P2PMessage>& frames, const std::string& command) {
  size_t n = 0;
  for (const auto& m : frames) n += m.command == command ? 1 : 0;
  return n;
}

}  // namespace murn::net::peertest
