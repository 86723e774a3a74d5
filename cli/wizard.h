// Mining-identity wizard: puts the miner's private key into
// "<datadir>/miner.key", resuming the saved key, importing one from a keyfile
// or a pasted hex key, or creating a new one, and its building blocks, which
// start-up also uses to unlock or create the miner key. The wizard works with
// main-network keys and addresses only.
//
// miner.key is either the plain form (private key hex, public key hex,
// address, one per line) or one key blob whose plaintext is the same three
// lines each ended by LF. The keyfile of choice 4 is a key blob of a small
// JSON text under the same passphrase.
#pragma once

#include <string>

#include "cli/console.h"
#include "core/bytes.h"
#include "core/keys.h"

namespace murn {

// Runs the menu until a mining identity is in place (0) or the wizard gives
// up (1: end of input, an empty passphrase or a stop request at [1], or a
// failed write of miner.key). Each pass re-reads the data directory and
// keeps nothing from the last. Errors creating the data directory (created
// 0700) and of the random source propagate as exceptions.
int run_mining_wizard(const std::string& datadir);
int run_mining_wizard(const std::string& datadir, cli::Console& io);

// Trailing TAB, LF, CR and space removed, then leading TAB and space.
std::string _wiz_trim(const std::string& s);
// 64 hex digits (either case) spelling 0 < k < FE_N. `out` receives the bytes
// before the range test; callers wipe it.
bool _wiz_parse_privkey(const std::string& text, Bytes32& out);
// The file exists, is not empty, and holds a byte outside A-Z, a-z, 0-9, LF,
// CR and space. A file too large to be a key file counts as a damaged blob.
bool _wiz_is_encrypted(const std::string& path);
// "  Enter passphrase: " with echo off; the trimmed line, or empty at end of
// input.
std::string _wiz_ask_passphrase();
std::string _wiz_ask_passphrase(cli::Console& io);
// Asks for a new passphrase and its confirmation; empty when none was set
// (end of input, an empty passphrase, or a mismatch, the last two reported).
std::string _wiz_prompt_passphrase();
std::string _wiz_prompt_passphrase(cli::Console& io);
// Writes the encrypted miner.key for `key` (0600, through a synced temporary
// renamed over `path`, so a failed save leaves the old file as it was).
bool _wiz_save_key_encrypted(const std::string& path, const Bytes32& key, const std::string& passphrase);
// Asks for a new passphrase (again after a mismatch, three pairs in all),
// then saves; on success g_passphrase holds it.
bool _wiz_save_key(const std::string& path, const Bytes32& key);
bool _wiz_save_key(const std::string& path, const Bytes32& key, cli::Console& io);
// Decrypts an encrypted miner.key into `out` (privkey, derived pubkey, and
// the address of line 3); false on any failure.
bool _wiz_load_key_encrypted(const std::string& path, const std::string& passphrase, RealKeyPair& out);

}  // namespace murn
