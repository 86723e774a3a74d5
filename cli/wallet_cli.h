// The interactive wallet manager of `--wallet`: creates a password-protected
// wallet file with a first key, or unlocks one and offers a menu to add
// addresses, list them, print an RPC history command and export a key.
#pragma once

#include <string>

#include "cli/console.h"

namespace murn::cli {

// Runs the manager on the wallet file at `path`. Every outcome is told on
// the console; end of input at any prompt ends it with nothing written.
// Errors of the random source propagate as exceptions.
void RunWalletCLI(const std::string& path);
void RunWalletCLI(const std::string& path, Console& io);

}  // namespace murn::cli
