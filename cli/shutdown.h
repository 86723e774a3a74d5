// The stop of a started node. The node has no stop operation of its own:
// this is it, in an order where nothing a stopped part still calls has gone
// away, and every thread is awaited before the node may be destroyed.
#pragma once

#include "node/murn_node.h"
#include "rpc/rpc_http_server.h"

namespace murn::cli {

// RPC listener (may be null), running and mining flags, peer server,
// explorer, mining thread, then the stored records a download left
// waiting. Safe to call again.
void StopNode(MurnNode& node, RpcHttpServer* rpc);

// Runs StopNode when it goes out of scope, on every path out of start-up
// once the node has been started.
class NodeStopGuard {
 public:
  NodeStopGuard(MurnNode& node, std::unique_ptr<RpcHttpServer>& rpc) : node_(node), rpc_(rpc) {}
  ~NodeStopGuard() { StopNode(node_, rpc_.get()); }
  NodeStopGuard(const NodeStopGuard&) = delete;
  NodeStopGuard& operator=(const NodeStopGuard&) = delete;

 private:
  MurnNode& node_;
  std::unique_ptr<RpcHttpServer>& rpc_;
};

}  // namespace murn::cli
