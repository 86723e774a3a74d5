/*
 * Loads the RPC bearer token from its file, or makes and stores a new random one when the file
 * holds no usable plain token. ReadStored sorts the file into missing, encrypted or plain, and
 * LoadOrCreateRpcToken keeps a plain token only when it is long enough.
 */
#include "cli/rpc_token.h"

#include <filesystem>

#include "cli/colors.h"
#include "cli/key_file.h"
#include "cli/wizard.h"
#include "core/compat_file.h"
#include "core/compat_random.h"
#include "core/hex.h"
#include "core/secret.h"

namespace murn::cli {
namespace {

constexpr uint32_t OWNER_ONLY = 0600;

// Trims only trailing newline, carriage-return, space and tab bytes; leading whitespace stays part
// of the token.
void StripTrailing(std::string& s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
}

struct Stored {
  std::string token;
  bool encrypted = false;
};

Stored ReadStored(const std::string& path) {
  Stored s;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return s;
  std::optional<std::string> content = ReadFileCapped(path);
  if (!content) {
    // When the content could not be read, the path check alone decides whether the replacement
    // notice is shown later.
    s.encrypted = _wiz_is_encrypted(path);
    return s;
  }
  WipeOnExit<std::string> wipe(*content);
  if (LooksEncrypted(*content)) {
    s.encrypted = true;
    return s;
  }
  // Only the first line counts; with no newline, npos makes the substring the whole content.
  s.token = content->substr(0, content->find('\n'));
  StripTrailing(s.token);
  return s;
}

}  // namespace

std::optional<std::string> LoadOrCreateRpcToken(const std::string& path, std::ostream& out, std::ostream& err) {
  Stored stored = ReadStored(path);
  if (stored.token.size() >= MIN_RPC_TOKEN_LENGTH) return stored.token;
  Wipe(stored.token);

  Bytes32 raw{};
  if (!compat::RandomBytes(raw.data(), raw.size())) {
    Wipe(raw);
    err << ERR_TOKEN_CSPRNG << "\n" << std::flush;
    return std::nullopt;
  }
  std::string token = BytesToHex(raw.data(), raw.size());
  Wipe(raw);

  if (!compat::WriteFileAtomic(path, token + "\n", OWNER_ONLY)) {
    err << RED << "  [ERR] Could not write " << path << RESET << "\n" << std::flush;
  } else if (stored.encrypted) {
    out << INFO_TOKEN_REPLACED << std::flush;
  }
  return token;
}

}  // namespace murn::cli
