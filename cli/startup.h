// The node's run from parsed options to the end of shutdown: data
// directory, wizard, banner, node, first peers, RPC token and listener,
// pool and miner keys, mining thread, main loop, shutdown.
#pragma once

#include "cli/args.h"

namespace murn::cli {

// The exit status. Exceptions that nothing here handles leave it, after a
// started node has been stopped.
int RunNode(const Options& options);

}  // namespace murn::cli
