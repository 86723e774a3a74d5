/*
 * SetUpMinerKey first checks --miner. It then picks Create when the file is absent, Encrypted when
 * _wiz_is_encrypted says so, and Plain otherwise; each fills `key` and answers Ready, Stopped or
 * Failed. On Ready a --miner address replaces the address and script, while the private key still
 * signs. g_passphrase is shared: Encrypted asks for it only when it is empty, and Plain and Create
 * store a newly used one through KeepPassphrase. g_shutdown is read around every prompt, so a stop
 * during a prompt ends as Stopped rather than Failed.
 */
#include "cli/miner_key.h"

#include <filesystem>
#include <ostream>

#include "cli/colors.h"
#include "cli/key_file.h"
#include "cli/node_keys.h"
#include "cli/process_state.h"
#include "cli/wizard.h"
#include "core/address.h"
#include "core/compat_file.h"
#include "core/secret.h"

namespace murn::cli {
namespace {

// Also shown when the plain file cannot be read or does not parse.
constexpr char WRONG_KEY[] = "  Wrong passphrase or corrupted miner.key.\n";
constexpr uint32_t OWNER_ONLY = 0600;
constexpr char MISMATCH[] = "  miner.key does not match its private key.\n";

bool Stopping() { return g_shutdown.load(); }

void Fail(Console& io, const char* text) { io.err << RED << text << RESET << std::flush; }

void CouldNotWrite(Console& io, const std::string& path) {
  io.err << RED << "  [ERR] Could not write " << path << RESET << "\n" << std::flush;
}

// The passphrase moves into g_passphrase; the old buffer is wiped.
void KeepPassphrase(std::string& pass) {
  // After the swap, the caller's string holds the old, already wiped buffer.
  Wipe(g_passphrase);
  g_passphrase.swap(pass);
}

MinerKeyResult Encrypted(const MinerKeyRequest& r, Console& io, RealKeyPair& key) {
  if (g_passphrase.empty()) {
    if (Stopping()) return MinerKeyResult::Stopped;
    std::string typed = _wiz_ask_passphrase(io);
    KeepPassphrase(typed);
    Wipe(typed);
  }
  if (Stopping()) return MinerKeyResult::Stopped;
  if (!_wiz_load_key_encrypted(r.path, g_passphrase, key)) {
    // A failure seen after a stop is reported as Stopped, not as a wrong passphrase.
    if (Stopping()) return MinerKeyResult::Stopped;
    Fail(io, WRONG_KEY);
    return MinerKeyResult::Failed;
  }
  io.out << "  Miner key:  " << GOLD << key.address << RESET << "  (encrypted, unlocked)\n" << std::flush;
  return MinerKeyResult::Ready;
}

MinerKeyResult Plain(const MinerKeyRequest& r, Console& io, RealKeyPair& key) {
  std::optional<std::string> content = ReadFileCapped(r.path);
  if (!content) {
    Fail(io, WRONG_KEY);
    return MinerKeyResult::Failed;
  }
  WipeOnExit<std::string> wipe(*content);
  switch (ParsePlainKeyText(*content, key)) {
    case PlainKeyFault::Malformed:
      Fail(io, WRONG_KEY);
      return MinerKeyResult::Failed;
    case PlainKeyFault::Mismatch:
      Fail(io, MISMATCH);
      return MinerKeyResult::Failed;
    case PlainKeyFault::None:
      break;
  }
  io.out << "  Miner key:  " << GOLD << key.address << RESET << "  (loaded, plaintext)\n" << std::flush;
  // With --miner the key only signs; the owner-only file protects it.
  if (!r.miner.empty()) return MinerKeyResult::Ready;
  io.out << "  Your miner.key is stored in plaintext. Encrypt it now? [y/n]: " << std::flush;
  if (Stopping()) return MinerKeyResult::Stopped;
  std::string answer;
  bool got = ReadLine(io, answer);
  if (Stopping()) return MinerKeyResult::Stopped;
  // Only "y" or "Y" after trimming accepts the offer; end of input counts as no.
  std::string_view a = got ? TrimView(answer) : std::string_view();
  if (a != "y" && a != "Y") return MinerKeyResult::Ready;

  std::string pass = _wiz_prompt_passphrase(io);
  WipeOnExit<std::string> wipe_pass(pass);
  if (Stopping()) return MinerKeyResult::Stopped;
  // An empty passphrase keeps the plain file and still answers Ready.
  if (pass.empty()) return MinerKeyResult::Ready;
  if (_wiz_save_key_encrypted(r.path, key.privkey, pass)) {
    KeepPassphrase(pass);
    io.out << GREEN << "  Encrypted and saved.\n" << RESET << std::flush;
  } else {
    // A failed write leaves the plain file in place and still answers Ready.
    CouldNotWrite(io, r.path);
  }
  return MinerKeyResult::Ready;
}

// A key made here is written before it is used, so no block ever pays a key
// that exists nowhere: encrypted under the passphrase of this run or one
// typed now, else in the plain form. With --miner it receives no rewards and
// is saved plain without a question, like rpc.token.
MinerKeyResult Create(const MinerKeyRequest& r, Console& io, RealKeyPair& key) {
  RealKeyPair fresh = GenerateKeyPair(r.testnet);
  WipeOnExit<Bytes32> wipe_fresh(fresh.privkey);
  key.privkey = fresh.privkey;
  key.pubkey = fresh.pubkey;
  key.address = fresh.address;
  key.testnet = fresh.testnet;
  // Cleared so that no script from an earlier use of `key` remains; with --miner it is set later.
  key.script.clear();

  if (!r.miner.empty()) {
    if (!SaveMinerKeyPlain(r.path, key)) {
      CouldNotWrite(io, r.path);
      return MinerKeyResult::Failed;
    }
    io.out << "  Signing key: " << GOLD << key.address << RESET
           << "  (saved, plaintext; the rewards go to --miner)\n" << std::flush;
    return MinerKeyResult::Ready;
  }
  bool written = false;
  bool encrypted = true;
  // The passphrase already known for this run is reused without asking.
  if (!g_passphrase.empty()) {
    written = _wiz_save_key_encrypted(r.path, key.privkey, g_passphrase);
  } else {
    if (Stopping()) return MinerKeyResult::Stopped;
    std::string pass = _wiz_prompt_passphrase(io);
    WipeOnExit<std::string> wipe_pass(pass);
    if (Stopping()) return MinerKeyResult::Stopped;
    if (!pass.empty()) {
      written = _wiz_save_key_encrypted(r.path, key.privkey, pass);
      if (written) KeepPassphrase(pass);
    } else {
      // An empty passphrase falls back to the plain form.
      encrypted = false;
      written = SaveMinerKeyPlain(r.path, key);
    }
  }
  if (!written) {
    CouldNotWrite(io, r.path);
    return MinerKeyResult::Failed;
  }
  io.out << "  Miner key:  " << GOLD << key.address << RESET << (encrypted ? "  (new, encrypted)\n" : "  (new, plaintext)\n")
         << GREY << "  Saved to:   " << r.path << RESET << "\n"
         << std::flush;
  return MinerKeyResult::Ready;
}

}  // namespace

bool CheckMinerAddress(const std::string& miner, std::ostream& err) {
  // An empty --miner passes; a non-empty one passes only when AddressToScript decodes it to a
  // script.
  if (miner.empty() || !AddressToScript(miner).empty()) return true;
  err << RED << "  [ERR] Invalid --miner address: " << miner << RESET << "\n" << std::flush;
  return false;
}

bool SaveMinerKeyPlain(const std::string& path, const RealKeyPair& key) {
  std::string text = BuildMinerKeyText(key.privkey, key.pubkey, key.address);
  WipeOnExit<std::string> wipe(text);
  return compat::WriteFileAtomic(path, text, OWNER_ONLY);
}

MinerKeyResult SetUpMinerKey(const MinerKeyRequest& request, Console& io, RealKeyPair& key) {
  // A payout address that does not decode stops here, before any key is
  // made or read: mining on would pay a key the operator did not choose.
  if (!CheckMinerAddress(request.miner, io.err)) return MinerKeyResult::Failed;
  std::error_code ec;
  MinerKeyResult result;
  // With the error_code overload, a filesystem error reads as "absent", and Create then runs.
  if (!std::filesystem::exists(request.path, ec)) {
    result = Create(request, io, key);
  } else if (_wiz_is_encrypted(request.path)) {
    result = Encrypted(request, io, key);
  } else {
    result = Plain(request, io, key);
  }
  if (result != MinerKeyResult::Ready) return result;

  // Applied after loading, so the file's key still signs while rewards go to the --miner script.
  if (!request.miner.empty()) {
    key.script = AddressToScript(request.miner);
    key.address = request.miner;
    io.out << "  Mining to:  " << GOLD << request.miner << RESET << "  (--miner override)\n" << std::flush;
  }
  return MinerKeyResult::Ready;
}

}  // namespace murn::cli
