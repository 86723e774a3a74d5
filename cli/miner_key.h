// Start-up's miner key: unlocks the encrypted "miner.key", loads (and
// offers to encrypt) the plain form, or creates a key, then applies the
// --miner payout address.
#pragma once

#include <string>

#include "cli/console.h"
#include "core/keys.h"

namespace murn::cli {

enum class MinerKeyResult {
  Ready,
  Stopped,  // a stop was requested at a prompt: the program ends with 0
  Failed,   // the key cannot be unlocked or read: status 1
};

struct MinerKeyRequest {
  std::string path;        // "<datadir>/miner.key"
  bool testnet = false;    // a new key gets a test-network address
  std::string miner;       // --miner, or empty
};

// Uses and may set g_passphrase; reads g_shutdown after every prompt. On
// Ready `key` holds the private key, its public key, the address shown and,
// with a valid --miner, that address and its script as the payout.
MinerKeyResult SetUpMinerKey(const MinerKeyRequest& request, Console& io, RealKeyPair& key);

}  // namespace murn::cli
