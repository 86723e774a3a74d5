// The wallet manager's file: the magic "MURNWALLET2\n" followed by one key
// blob of the wallet text under the wallet password. The text is
//   murn_wallet_v2
//   testnet=<0|1>
//   keys=<count>
//   key<i>_priv=<64 hex>
//   key<i>_addr=<address>      (per key, in order)
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/keys.h"

namespace murn::cli {

inline constexpr char WALLET_MAGIC[] = "MURNWALLET2\n";
inline constexpr size_t WALLET_MAGIC_SIZE = 12;
// A wallet file of about 150,000 keys; larger files are refused on load and
// never written, so a wallet that saved always loads.
inline constexpr size_t WALLET_FILE_MAX_BYTES = 16 * 1024 * 1024;

struct WalletFile {
  std::vector<RealKeyPair> keys;  // file order; the index is the position
  bool testnet = false;           // new keys take it; written back

  WalletFile() = default;
  WalletFile(const WalletFile&) = default;
  WalletFile(WalletFile&&) = default;
  WalletFile& operator=(const WalletFile&) = default;
  WalletFile& operator=(WalletFile&&) = default;
  ~WalletFile();  // wipes the private keys

  // None when the file cannot be read, lacks the magic, or does not decrypt
  // under `password` (wrong password, damaged or truncated alike), or when
  // its text does not parse.
  static std::optional<WalletFile> Load(const std::string& path, const std::string& password);
  // Replaces the file whole (0600, synced temporary renamed over it, fresh
  // salt and nonce); false when it cannot be written, the old file then
  // left as it was.
  bool Save(const std::string& path, const std::string& password) const;
  // The wallet text; it holds the private keys, so callers wipe it.
  std::string Serialize() const;

  // The decrypted wallet text. A "testnet=" line sets the flag (to whether
  // the rest is exactly "1"), wherever it stands; lines containing "_priv="
  // give the keys in text order (the number in the name is not used). An
  // entry that is not 64 characters is skipped; one holding a non-hex
  // character, or spelling a key outside the curve's range, makes the whole
  // text refused. Each address is derived from its key with the file's
  // flag, so a missing or shifted address line cannot pair a key with
  // another address.
  static std::optional<WalletFile> ParseText(std::string_view text);

  // Appends a key, moving the list to a larger buffer by hand so the old one
  // is wiped rather than left behind in freed memory.
  void AddKey(RealKeyPair pair);
};

}  // namespace murn::cli
