// The key files' text: the three-line miner key (plain, or the plaintext of
// the encrypted form), small readers of it, and a capped file read for
// secrets. Pure text work and safe on arbitrary input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/keys.h"

namespace murn {

// Key files are tiny; anything larger is treated as unreadable or damaged,
// so a path such as /dev/zero cannot exhaust memory.
inline constexpr size_t KEY_FILE_MAX_BYTES = 64 * 1024;

// Trailing TAB, LF, CR and space removed, then leading TAB and space (not
// CR or LF).
std::string_view TrimView(std::string_view s);

// Lines of `text` split at LF the way repeated std::getline reads them: a
// final piece without LF counts only when it is not empty.
std::vector<std::string_view> SplitLines(std::string_view text);

// 64 hex digits of either case spelling a key 0 < k < FE_N. The bytes are
// stored in `out` as they are read, before the range test, so `out` may hold
// key material on failure too; callers wipe it.
bool ParsePrivateKeyHex(std::string_view text, Bytes32& out);

enum class FollowLinks { Yes, No };

// The whole file, or none when it cannot be opened or read, is a folder,
// or holds more than `limit` bytes. With FollowLinks::No a symbolic link is
// refused and so is anything but a regular file. The answer may be a
// secret; callers wipe it.
std::optional<std::string> ReadFileCapped(const std::string& path, size_t limit = KEY_FILE_MAX_BYTES,
                                          FollowLinks follow = FollowLinks::Yes);

// A key blob rather than plain text: some byte is outside A-Z, a-z, 0-9,
// LF, CR and space. False for empty content.
bool LooksEncrypted(std::string_view content);

// The miner key text: private key (64 hex), LF, public key (66 hex), LF,
// address, LF. The plain miner.key, and the plaintext of the encrypted one.
std::string BuildMinerKeyText(const Bytes32& privkey, const Bytes33& pubkey, const std::string& address);

// Reads a decrypted miner.key text into `pair`: line 1 must be exactly 64
// hex digits and a valid key; the public key is derived from it (line 2 is
// not read) and the address is line 3 after trimming (the final LF may be
// missing). `pair.testnet` and `pair.script` are left alone; on failure
// `pair` is not touched.
bool ParseMinerKeyText(std::string_view text, RealKeyPair& pair);

enum class PlainKeyFault {
  None,
  // Fewer than three lines, or line 1 / line 2 not exactly 64 / 66 hex
  // digits, or a private key out of range.
  Malformed,
  // Line 2 is not the key's public key, or line 3 is not its address.
  Mismatch,
};

// Reads the plain three-line key text ("pool.key", the plain "miner.key")
// into `out` (private key, derived public key, address of line 3,
// main-network flag, no payout script). A CR before LF belongs to the line
// end. `out` is only written when the answer is None.
PlainKeyFault ParsePlainKeyText(std::string_view text, RealKeyPair& out);

}  // namespace murn
