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
#include "core/key_text.h"
#include "core/keys.h"

namespace murn::cli {

// The key-text readers live in core so the RPC service writes miner.key
// with the code start-up reads it with.
using murn::BuildMinerKeyText;
using murn::KEY_FILE_MAX_BYTES;
using murn::LooksEncrypted;
using murn::ParseMinerKeyText;
using murn::ParsePrivateKeyHex;
using murn::ReadFileCapped;
using murn::SplitLines;
using murn::TrimView;

// Host of the web wallet that imports the wizard's keyfiles.
inline constexpr char WEB_WALLET_HOST[] = "wallet.murn.invalid";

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

}  // namespace murn::cli
