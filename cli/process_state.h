// Process-wide state shared by the command-line front end.
#pragma once

#include <atomic>
#include <string>

namespace murn {

// Passphrase of the encrypted miner.key for this run. The wizard sets it
// whenever it unlocks, imports or creates the key; start-up reads it and
// wipes it once the miner key is set up.
extern std::string g_passphrase;

// Stop requested (set by signal and console handlers, read elsewhere).
extern std::atomic<bool> g_shutdown;

}  // namespace murn
