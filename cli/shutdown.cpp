#include "cli/shutdown.h"

namespace murn::cli {

void StopNode(MurnNode& node, RpcHttpServer* rpc) {
  if (rpc) rpc->Stop();
  node.StopRunning();
  if (net::NodeServer* p2p = node.PeerServer()) p2p->Stop();
  // Waits for its serve thread and for every request handler.
  node.Explorer().Stop();
  node.JoinMiningThread();
  // No block arrives any more: what a download left in a group is stored.
  node.Committer().FlushRecords();
}

}  // namespace murn::cli
