// RPC wallet files and the node's mining identity. A wallet is a named file
// in "<datadir>/wallets/": the magic "RAZUZARUVO1\n" and the key-blob cipher
// over "address=", "privkey=" and "pubkey=" lines. setupwallet writes the
// miner.key that start-up reads, with the same key-text code. No key stays
// in memory after a call: every copy of a key, password or decrypted text
// is wiped.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/address.h"
#include "core/compat_dir.h"
#include "core/compat_file.h"
#include "core/hex.h"
#include "core/key_text.h"
#include "core/keys.h"
#include "core/secret.h"
#include "core/wallet_crypto.h"
#include "rpc/json_builder.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_text.h"

namespace murn {

namespace {

// Every wallet file starts with these 12 bytes, the newline included. RPC_WALLET_MAGIC_SIZE must
// match that length without the array's terminating null, because createwallet copies exactly that
// many bytes and ReadWallet compares and strips exactly that many.
constexpr char RPC_WALLET_MAGIC[] = "RAZUZARUVO1\n";
constexpr size_t RPC_WALLET_MAGIC_SIZE = 12;
// Owner read and write only (octal 0600); both wallet files and miner.key are written with it.
constexpr uint32_t OWNER_ONLY = 0600;
constexpr size_t MAX_WALLET_NAME = 64;
constexpr char INVALID_NAME[] = "Invalid wallet name (1-64 letters, digits, '.', '_' or '-')";
constexpr char MINER_KEY_EXISTS[] = "miner.key already exists; remove it first";

// Only ASCII letters, digits and '.', '_', '-' pass. Together with the length and leading-dot
// checks in WalletPath, no name can carry a path separator.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// Throws instead of returning the empty text, so no wallet or key path is ever built from an empty
// directory.
const std::string& DataDir(const RpcServer& rpc) {
  if (rpc.data_dir_.empty()) throw std::runtime_error("Data directory not set");
  return rpc.data_dir_;
}

// A wallet name names a file in the wallets folder and nothing else: no
// separator, no leading dot (so neither "." nor ".." nor a hidden file).
std::string WalletPath(const RpcServer& rpc, const std::string& name) {
  // The name is checked before any file is touched, so every wallet handler reports a bad name
  // first, even ahead of a short password.
  if (name.empty() || name.size() > MAX_WALLET_NAME || name[0] == '.') throw std::invalid_argument(INVALID_NAME);
  for (char c : name)
    if (!IsNameChar(c)) throw std::invalid_argument(INVALID_NAME);
  return DataDir(rpc) + "/wallets/" + name;
}

// lstat does not follow a symbolic link, so a link counts as existing even when its target is
// missing.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The wallets folder, created owner-only; a symbolic link in its place is
// not used.
void EnsureWalletFolder(const std::string& datadir, const std::string& name) {
  // Creation failures and a folder that is not a real directory give the same "Cannot write wallet
  // file" message as a failed write.
  const std::string folder = datadir + "/wallets";
  try {
    compat::CreateDirectoriesOwnerOnly(folder);
  } catch (const std::exception&) {
    throw std::runtime_error(WithParam("Cannot write wallet file", name));
  }
  struct stat st {};
  // lstat reports a link as a link, so S_ISDIR fails for a symbolic link standing where the folder
  // should be.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw std::runtime_error(WithParam("Cannot write wallet file", name));
}

std::string HexOf(const uint8_t* data, size_t n) { return BytesToHex(data, n); }

// The three key lines a wallet holds.
std::string WalletKeyText(const RealKeyPair& pair) {
  // Reserved up front so appends within SECRET_RESERVE stay in one buffer and leave no reallocated
  // copies of the key behind. The caller owns the returned key text and must wipe it, as
  // createwallet does.
  std::string text;
  text.reserve(SECRET_RESERVE);
  // The hex private key is built in its own string and wiped once it has been copied into the
  // text.
  std::string priv = HexOf(pair.privkey.data(), pair.privkey.size());
  text.append("address=").append(pair.address).append("\n");
  text.append("privkey=").append(priv).append("\n");
  text.append("pubkey=").append(HexOf(pair.pubkey.data(), pair.pubkey.size())).append("\n");
  Wipe(priv);
  return text;
}

// Only the private key is wiped on destruction; address and pubkey are public values.
struct WalletKeys {
  std::string address;
  std::string pubkey;
  std::string privkey;
  ~WalletKeys() { Wipe(privkey); }
};

// The wallet's decrypted lines: the last "address=", "pubkey=" and
// "privkey=" line of each kind.
WalletKeys ReadWallet(const RpcServer& rpc, const std::string& name, const std::string& password) {
  const std::string path = WalletPath(rpc, name);
  // Any failure to read within KEY_FILE_MAX_BYTES without following links is reported as "Cannot
  // open wallet file".
  std::optional<std::string> content = ReadFileCapped(path, KEY_FILE_MAX_BYTES, FollowLinks::No);
  if (!content) throw std::runtime_error(WithParam("Cannot open wallet file", name));
  // The wipe guards run on every exit, including the throws below, so the file bytes, ciphertext
  // and plain text never outlive the call.
  WipeOnExit<std::string> wipe_content(*content);
  if (content->size() < RPC_WALLET_MAGIC_SIZE ||
      std::string_view(*content).substr(0, RPC_WALLET_MAGIC_SIZE) != RPC_WALLET_MAGIC)
    throw std::runtime_error("Invalid wallet file format");
  Bytes blob(content->begin() + RPC_WALLET_MAGIC_SIZE, content->end());
  WipeOnExit<Bytes> wipe_blob(blob);
  std::string plain;
  WipeOnExit<std::string> wipe_plain(plain);
  // Every decryption error becomes one message, so a wrong password and a damaged file cannot be
  // told apart.
  try {
    plain = wallet_crypto::DecryptWallet(blob, password);
  } catch (...) {
    throw std::runtime_error("Wrong password or corrupted wallet file");
  }
  // A missing line leaves its field empty, and each caller checks the field it needs. A later line
  // of the same kind overwrites an earlier one.
  WalletKeys keys;
  keys.privkey.reserve(SECRET_RESERVE);
  for (std::string_view line : SplitLines(plain)) {
    if (line.rfind("address=", 0) == 0) keys.address = std::string(line.substr(8));
    if (line.rfind("pubkey=", 0) == 0) keys.pubkey = std::string(line.substr(7));
    if (line.rfind("privkey=", 0) == 0) keys.privkey.assign(line.substr(8));
  }
  return keys;
}

// The key of an existing miner.key, when `passphrase` (or none, for the
// plain form) opens it.
bool MinerKeyHolds(const std::string& content, const std::string& passphrase, const Bytes32& privkey) {
  // The held key is wiped whichever way the function returns.
  RealKeyPair held;
  WipeOnExit<Bytes32> wipe_held(held.privkey);
  // The plain form needs no passphrase. An encrypted file with no passphrase given, or one that
  // fails to decrypt, counts as holding a different key.
  if (!LooksEncrypted(content)) return ParsePlainKeyText(content, held) == PlainKeyFault::None && held.privkey == privkey;
  if (passphrase.empty()) return false;
  std::string plain;
  WipeOnExit<std::string> wipe_plain(plain);
  try {
    plain = wallet_crypto::DecryptWallet(Bytes(content.begin(), content.end()), passphrase);
  } catch (...) {
    return false;
  }
  return ParseMinerKeyText(plain, held) && held.privkey == privkey;
}

}  // namespace

void RpcServer::RegisterWalletFileMethods() {
  // createwallet takes a name and a password of at least 8 characters, and stores a freshly
  // generated key.
  Register("createwallet", [this](const Params& params) {
    if (params.size() < 2) throw std::invalid_argument("Usage: createwallet <filename> <password>");
    const std::string& name = params[0];
    const std::string path = WalletPath(*this, name);
    if (params[1].size() < 8) throw std::invalid_argument("Password must be at least 8 characters");
    const std::string exists = "Wallet already exists: " + name;
    // This early check only gives a quick answer. IfExists::Refuse below still catches a file
    // created in the meantime, and an EEXIST error from it maps to the same message.
    if (Exists(path)) throw std::invalid_argument(exists);

    RealKeyPair pair = GenerateKeyPair(false);
    WipeOnExit<Bytes32> wipe_key(pair.privkey);
    std::string text = WalletKeyText(pair);
    WipeOnExit<std::string> wipe_text(text);
    // The file is the magic followed by the encrypted key text.
    Bytes file(RPC_WALLET_MAGIC, RPC_WALLET_MAGIC + RPC_WALLET_MAGIC_SIZE);
    const Bytes blob = wallet_crypto::EncryptWallet(text, params[1]);
    file.insert(file.end(), blob.begin(), blob.end());
    // The folder is made only after the key is generated and encrypted, just before the write.
    EnsureWalletFolder(DataDir(*this), name);
    if (!compat::WriteFileAtomic(path, file, OWNER_ONLY, nullptr, compat::IfExists::Refuse)) {
      if (errno == EEXIST) throw std::invalid_argument(exists);
      throw std::runtime_error(WithParam("Cannot write wallet file", name));
    }
    // "encrypted" is the bare JSON literal true, not a string.
    return JsonBuilder::Object(
        {{"address", JsonBuilder::String(pair.address)},
         {"wallet_file", JsonBuilder::String(name)},
         {"encrypted", "true"},
         {"warning", JsonBuilder::String(
                         "Back up your wallet file and remember your password. There is no recovery if either is lost.")}});
  });

  Register("openwallet", [this](const Params& params) {
    if (params.size() < 2) throw std::invalid_argument("Usage: openwallet <filename> <password>");
    // The private key is read but never returned here; WalletKeys wipes it when keys goes out of
    // scope.
    const WalletKeys keys = ReadWallet(*this, params[0], params[1]);
    if (keys.address.empty()) throw std::runtime_error("Corrupted wallet file \u2014 no address found");
    return JsonBuilder::Object({{"address", JsonBuilder::String(keys.address)},
                                {"pubkey", JsonBuilder::String(keys.pubkey)},
                                {"wallet_file", JsonBuilder::String(params[0])}});
  });

  Register("dumpprivkey", [this](const Params& params) {
    if (params.size() < 2) throw std::invalid_argument("Usage: dumpprivkey <filename> <password>");
    const WalletKeys keys = ReadWallet(*this, params[0], params[1]);
    if (keys.privkey.empty()) throw std::runtime_error("Corrupted wallet file \u2014 no privkey found");
    // The JSON form of the key is a separate copy, so it gets its own wipe guard.
    std::string priv = JsonBuilder::SecretString(keys.privkey);
    WipeOnExit<std::string> wipe_priv(priv);
    const std::string address = JsonBuilder::String(keys.address);
    return JsonBuilder::ObjectInPlace({{"address", address}, {"privkey", priv}});
  });

  Register("setupwallet", [this](const Params& params) {
    // setupwallet takes address, private key hex and public key hex, plus an optional passphrase
    // as a fourth parameter.
    if (params.size() < 3) throw std::invalid_argument("Missing address, privkey, pubkey");
    const std::string& address = params[0];
    if (address.empty() || address[0] != 'M') throw std::runtime_error("Invalid address");
    RealKeyPair pair;
    WipeOnExit<Bytes32> wipe_key(pair.privkey);
    if (!ParsePrivateKeyHex(params[1], pair.privkey)) throw std::invalid_argument("Invalid private key");
    pair.pubkey = DerivePublicKey(pair.privkey);
    // Only 66-character text (33 bytes) is parsed. The stated key must equal the one derived from
    // the private key, so an inconsistent triple is never written.
    const std::optional<Bytes> stated = params[2].size() == 66 ? TryParseHex(params[2]) : std::nullopt;
    if (!stated || !std::equal(stated->begin(), stated->end(), pair.pubkey.begin()))
      throw std::invalid_argument("Public key does not match the private key");
    if (PubKeyToAddress(pair.pubkey, false) != address)
      throw std::invalid_argument("Address does not match the private key");
    // A static empty string, so the reference has an object that outlives this line when no fourth
    // parameter is given.
    static const std::string kNoPassphrase;
    const std::string& passphrase = params.size() > 3 ? params[3] : kNoPassphrase;

    const std::string dir = DataDir(*this);
    const std::string key_path = dir + "/miner.key";
    // An existing miner.key is replaced only when it already holds this same private key, so a
    // repeat call can rewrite it (for example from plain to encrypted) but can never swap in a
    // different key. An unreadable file is refused.
    if (Exists(key_path)) {
      std::optional<std::string> held = ReadFileCapped(key_path, KEY_FILE_MAX_BYTES, FollowLinks::No);
      if (!held) throw std::invalid_argument(MINER_KEY_EXISTS);
      WipeOnExit<std::string> wipe_held(*held);
      if (!MinerKeyHolds(*held, passphrase, pair.privkey)) throw std::invalid_argument(MINER_KEY_EXISTS);
    }

    std::string text = BuildMinerKeyText(pair.privkey, pair.pubkey, address);
    WipeOnExit<std::string> wipe_text(text);
    bool written;
    // With no passphrase the key text is stored plain. Otherwise it is stored as the bare
    // encrypted blob with no magic, which is why MinerKeyHolds tells the two forms apart with
    // LooksEncrypted.
    if (passphrase.empty()) {
      written = compat::WriteFileAtomic(key_path, text, OWNER_ONLY);
    } else {
      Bytes blob = wallet_crypto::EncryptWallet(text, passphrase);
      written = compat::WriteFileAtomic(key_path, blob, OWNER_ONLY);
    }
    if (!written) throw std::runtime_error("Cannot write miner.key");
    // Nothing reads the status file; a failure to write it is not reported.
    compat::WriteFileAtomic(dir + "/wallet.json",
                            "{\"address\":" + JsonBuilder::String(address) + ",\"setup_complete\":true}\n", OWNER_ONLY);
    // Reached only after miner.key is written, whatever happened to wallet.json.
    return JsonBuilder::Object({{"success", "true"}, {"address", JsonBuilder::String(address)}});
  });
}

}  // namespace murn
