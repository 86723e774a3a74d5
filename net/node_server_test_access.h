// What tests, benchmarks and fuzz targets do to a peer server that its
// own functions do not offer: tune its settings and hooks after
// construction (before Start, or where the test knows no peer thread reads
// them), read its connection counts, plant and list peer connections, and
// reach its refusal log. Each call takes the server's lock itself where the
// state has one.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "net/node_server.h"

namespace murn::net {

class NodeServerTestAccess {
 public:
  explicit NodeServerTestAccess(NodeServer& server) : s_(server) {}

  NodeServer::Settings& Tune() { return s_.settings_; }
  NodeServer::Hooks& Hooks() { return s_.hooks_; }
  RefusalLog& Refusals() { return s_.refusals_; }

  uint32_t InboundCount() const { return s_.inbound_count_.load(); }
  uint32_t OutboundCount() const { return s_.outbound_count_.load(); }

  // Copies of the peer table's connections.
  std::vector<std::shared_ptr<Connection>> Connections() const {
    std::lock_guard<std::mutex> lock(s_.peers_mutex_);
    std::vector<std::shared_ptr<Connection>> out;
    for (const auto& [id, conn] : s_.peers_) out.push_back(conn);
    return out;
  }
  bool PeerTableEmpty() const {
    std::lock_guard<std::mutex> lock(s_.peers_mutex_);
    return s_.peers_.empty();
  }
  void InsertPeer(const std::string& id, std::shared_ptr<Connection> conn) {
    std::lock_guard<std::mutex> lock(s_.peers_mutex_);
    s_.peers_[id] = std::move(conn);
  }

 private:
  NodeServer& s_;
};

}  // namespace murn::net
