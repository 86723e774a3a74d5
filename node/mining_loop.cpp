// The mining thread's loop.
#include <thread>

#include "node/murn_node.h"

namespace murn {

void MurnNode::MiningLoop() {
  while (running_ && mining_ && !persist_failed_) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace murn
