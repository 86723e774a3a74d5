/*
 * Loads, parses, serializes and saves the wallet manager's file. Load checks the magic, decrypts
 * the rest with the password and passes the plaintext to ParseText, which rebuilds each key pair
 * from its private key alone. Save runs Serialize, encrypts the text, prepends the magic and
 * writes the file atomically. Private-key bytes and wallet text are wiped once used: by the
 * destructor, by AddKey's buffer growth and by WipeOnExit guards.
 */
#include "cli/wallet_file.h"

#include <cstring>
#include <stdexcept>

#include "cli/key_file.h"
#include "core/address.h"
#include "core/compat_file.h"
#include "core/hex.h"
#include "core/secret.h"
#include "core/wallet_crypto.h"

namespace murn::cli {

namespace {

void WipeKeys(std::vector<RealKeyPair>& keys) {
  for (RealKeyPair& k : keys) Wipe(k.privkey);
}

// Reads 32 bytes from the first 64 characters, two nibbles per byte with the high one first, so
// "a5" gives 0xA5; the caller has already checked the length.
bool DecodeKey(std::string_view hex, Bytes32& out) {
  for (size_t i = 0; i < 32; ++i) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = nibble(hex[2 * i]);
    int lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

}  // namespace

WalletFile::~WalletFile() { WipeKeys(keys); }

void WalletFile::AddKey(RealKeyPair pair) {
  // Grows only when the buffer is full, copying into a reserved buffer and wiping the old one, so
  // push_back never reallocates and frees unwiped keys. Capacity goes 0, 4, 12, 28.
  if (keys.size() == keys.capacity()) {
    std::vector<RealKeyPair> bigger;
    bigger.reserve(keys.capacity() * 2 + 4);
    for (RealKeyPair& k : keys) bigger.push_back(k);
    WipeKeys(keys);
    keys.swap(bigger);
  }
  keys.push_back(std::move(pair));
  // The moved-from argument can still hold the key bytes; wiping it leaves the copy in the list as
  // the only one.
  Wipe(pair.privkey);
}

std::optional<WalletFile> WalletFile::ParseText(std::string_view text) {
  WalletFile wallet;
  std::vector<std::string_view> privs;
  // All key entries are collected first, so a testnet= line that comes after them still sets the
  // network their addresses use.
  for (std::string_view line : SplitLines(text)) {
    if (line.substr(0, 8) == "testnet=") {
      wallet.testnet = line.substr(8) == "1";
    } else if (line.find("_priv=") != std::string_view::npos) {
      privs.push_back(line.substr(line.find('=') + 1));
    }
  }
  for (std::string_view hex : privs) {
    if (hex.size() != 64) continue;
    RealKeyPair pair;
    if (!DecodeKey(hex, pair.privkey) || !IsValidPrivateKey(pair.privkey)) {
      Wipe(pair.privkey);
      return std::nullopt;
    }
    pair.pubkey = DerivePublicKey(pair.privkey);
    pair.address = PubKeyToAddress(pair.pubkey, wallet.testnet);
    pair.testnet = wallet.testnet;
    wallet.AddKey(std::move(pair));
  }
  return wallet;
}

std::optional<WalletFile> WalletFile::Load(const std::string& path, const std::string& password) {
  std::optional<std::string> content = ReadFileCapped(path, WALLET_FILE_MAX_BYTES);
  if (!content) return std::nullopt;
  if (content->size() < WALLET_MAGIC_SIZE || std::memcmp(content->data(), WALLET_MAGIC, WALLET_MAGIC_SIZE) != 0)
    return std::nullopt;
  Bytes blob(content->begin() + WALLET_MAGIC_SIZE, content->end());
  std::string text;
  WipeOnExit<std::string> wipe_text(text);
  try {
    text = wallet_crypto::DecryptWallet(blob, password);
  } catch (const std::runtime_error&) {
    return std::nullopt;
  }
  return ParseText(text);
}

std::string WalletFile::Serialize() const {
  std::string text;
  text.reserve(64 + keys.size() * 160);
  text.append("murn_wallet_v2\n");
  text.append(testnet ? "testnet=1\n" : "testnet=0\n");
  text.append("keys=").append(std::to_string(keys.size())).append("\n");
  for (size_t i = 0; i < keys.size(); ++i) {
    std::string n = std::to_string(i);
    std::string hex = BytesToHex(keys[i].privkey.data(), keys[i].privkey.size());
    text.append("key").append(n).append("_priv=").append(hex).append("\n");
    Wipe(hex);
    text.append("key").append(n).append("_addr=").append(keys[i].address).append("\n");
  }
  return text;
}

bool WalletFile::Save(const std::string& path, const std::string& password) const {
  std::string text = Serialize();
  WipeOnExit<std::string> wipe_text(text);
  Bytes file(WALLET_MAGIC, WALLET_MAGIC + WALLET_MAGIC_SIZE);
  AppendBytes(file, wallet_crypto::EncryptWallet(text, password));
  // The cap is tested on the exact bytes Load would read, so a wallet too large to load is never
  // written.
  if (file.size() > WALLET_FILE_MAX_BYTES) return false;
  if (!compat::WriteFileAtomic(path, file, 0600)) return false;
  compat::RestrictFileToOwner(path);
  return true;
}

}  // namespace murn::cli
