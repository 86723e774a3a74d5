// Start-up's miner key: unlocks the encrypted "miner.key", loads (and
// offers to encrypt) the plain form, or creates a key, then applies the
// --miner payout address.
#pragma once

#include <iosfwd>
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

// Writes the miner's error line on `err` and answers false when `miner` is
// given but is not an address.
bool CheckMinerAddress(const std::string& miner, std::ostream& err);

// miner.key in the plain form (private key, public key and address lines),
// owner-only, through a synced temporary renamed over `path`.
bool SaveMinerKeyPlain(const std::string& path, const RealKeyPair& key);

// A --miner value that is not an address fails before any key is touched.
// A key created here is always written (Failed when it cannot be), encrypted
// when a passphrase is known or typed, else plain; with --miner it is
// written plain without a question, and a plain key is not offered
// encryption.
// Uses and may set g_passphrase; reads g_shutdown after every prompt. On
// Ready `key` holds the private key, its public key, the address shown and,
// with a valid --miner, that address and its script as the payout.
MinerKeyResult SetUpMinerKey(const MinerKeyRequest& request, Console& io, RealKeyPair& key);

}  // namespace murn::cli
