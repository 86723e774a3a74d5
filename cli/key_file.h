// Formats of the miner key file "miner.key" and of the wizard's keyfile
// ("murn-wallet-<8 address characters>.murn-keys"), and the small readers
// the wizard uses on them. Everything here is pure text work and safe on
// arbitrary input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/keys.h"

namespace murn::cli {

// Key files are tiny; anything larger is treated as unreadable or damaged,
// so a path such as /dev/zero cannot exhaust memory.
inline constexpr size_t KEY_FILE_MAX_BYTES = 64 * 1024;

// Host of the web wallet that imports the wizard's keyfiles.
inline constexpr char WEB_WALLET_HOST[] = "wallet.murn.invalid";

// Trailing TAB, LF, CR and space removed, then leading TAB and space (not
// CR or LF).
std::string_view TrimView(std::string_view s);

// 64 hex digits of either case spelling a key 0 < k < FE_N. The bytes are
// stored in `out` as they are read, before the range test, so `out` may hold
// key material on failure too; callers wipe it.
bool ParsePrivateKeyHex(std::string_view text, Bytes32& out);

// The whole file, or none when it cannot be opened or read, or holds more
// than `limit` bytes. The answer may be a secret; callers wipe it.
std::optional<std::string> ReadFileCapped(const std::string& path, size_t limit = KEY_FILE_MAX_BYTES);

// A key blob rather than plain text: some byte is outside A-Z, a-z, 0-9,
// LF, CR and space. False for empty content.
bool LooksEncrypted(std::string_view content);

// Plaintext of the encrypted miner.key: private key (64 hex), LF, public
// key (66 hex), LF, address, LF.
std::string BuildMinerKeyText(const Bytes32& privkey, const Bytes33& pubkey, const std::string& address);

// Reads a decrypted miner.key text into `pair`: line 1 must be exactly 64
// hex digits and a valid key; the public key is derived from it (line 2 is
// not read) and the address is line 3 after trimming (the final LF may be
// missing). `pair.testnet` and `pair.script` are left alone; on failure
// `pair` is not touched.
bool ParseMinerKeyText(std::string_view text, RealKeyPair& pair);

// The keyfile's seven-line JSON text.
std::string BuildKeyfileJson(const std::string& address, const Bytes32& privkey, const Bytes33& pubkey);

// The keyfile path for an address in a data directory.
std::string KeyfilePath(const std::string& datadir, const std::string& address);

// The value of the first "name": "value" pair in `text`, found by plain
// searches: the quoted name, then ':', then the opening and the closing
// quote. Empty when any search fails. Escapes are not decoded.
std::string FindQuotedMember(std::string_view text, std::string_view name);

// A path as dropped on the console: one pair of enclosing double quotes is
// removed, then one pair of enclosing single quotes. A path that opens with
// a quote but does not close with one is kept whole.
std::string UnquoteKeyfilePath(std::string path);

// Lines of `text` split at LF the way repeated std::getline reads them: a
// final piece without LF counts only when it is not empty.
std::vector<std::string_view> SplitLines(std::string_view text);

}  // namespace murn::cli
