/*
 * Defines the two process-wide globals declared in the header.
 */
#include "cli/process_state.h"

namespace murn {

std::string g_passphrase;
std::atomic<bool> g_shutdown{false};

}  // namespace murn
