#include "cli/shutdown.h"

namespace murn::cli {

void StopNode(MurnNode& node, RpcHttpServer* rpc) {
  if (rpc) rpc->Stop();
  node.running_ = false;
  node.mining_ = false;
  if (node.p2p_) node.p2p_->Stop();
  // Waits for its serve thread and for every request handler.
  node.explorer_.Stop();
  if (node.mining_thread_.joinable()) node.mining_thread_.join();
  // No block arrives any more: what a download left in a group is stored.
  node.Committer().FlushRecords();
}

}  // namespace murn::cli
