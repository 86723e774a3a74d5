#include "cli/rpc_token.h"

#include <filesystem>
#include <stdexcept>

#include "cli/colors.h"
#include "cli/key_file.h"
#include "cli/wizard.h"
#include "core/compat_file.h"
#include "core/compat_random.h"
#include "core/hex.h"
#include "core/secret.h"
#include "core/wallet_crypto.h"

namespace murn::cli {
namespace {

constexpr uint32_t OWNER_ONLY = 0600;

void StripTrailing(std::string& s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
}

struct Stored {
  std::string token;
  bool undecryptable = false;
};

Stored ReadStored(const std::string& path, const std::string& passphrase) {
  Stored s;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return s;
  std::optional<std::string> content = ReadFileCapped(path);
  if (!content) {
    s.undecryptable = _wiz_is_encrypted(path);
    return s;
  }
  WipeOnExit<std::string> wipe(*content);
  if (LooksEncrypted(*content)) {
    s.undecryptable = true;
    if (passphrase.empty()) return s;
    try {
      s.token = wallet_crypto::DecryptWallet(Bytes(content->begin(), content->end()), passphrase);
      s.undecryptable = false;
    } catch (const std::runtime_error&) {
      return s;
    }
  } else {
    s.token = content->substr(0, content->find('\n'));
  }
  StripTrailing(s.token);
  return s;
}

}  // namespace

std::optional<std::string> LoadOrCreateRpcToken(const std::string& path, const std::string& passphrase,
                                                std::ostream& out, std::ostream& err) {
  Stored stored = ReadStored(path, passphrase);
  if (stored.token.size() >= MIN_RPC_TOKEN_LENGTH) return stored.token;

  Bytes32 raw{};
  if (!compat::RandomBytes(raw.data(), raw.size())) {
    Wipe(raw);
    err << ERR_TOKEN_CSPRNG << "\n" << std::flush;
    return std::nullopt;
  }
  std::string token = BytesToHex(raw.data(), raw.size());
  Wipe(raw);

  bool written;
  if (!passphrase.empty()) {
    Bytes blob;
    try {
      blob = wallet_crypto::EncryptWallet(token, passphrase);
    } catch (const std::runtime_error&) {
      err << ERR_TOKEN_CSPRNG << "\n" << std::flush;
      return std::nullopt;
    }
    written = compat::WriteFileAtomic(path, blob, OWNER_ONLY);
    if (written) out << GREY << "  RPC token: " << RESET << "generated (encrypted)\n";
  } else {
    written = compat::WriteFileAtomic(path, token + "\n", OWNER_ONLY);
  }
  if (!written) err << RED << "  [ERR] Could not write " << path << RESET << "\n";
  if (stored.undecryptable)
    out << "  [WARN] rpc.token could not be decrypted \u2014 a new token was generated\n";
  out << std::flush;
  err << std::flush;
  return token;
}

}  // namespace murn::cli
