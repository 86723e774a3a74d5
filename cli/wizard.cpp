/*
 * Sets up the miner's key file through a menu that repeats until a pass gives an exit code.
 * OnePass reads the data directory fresh, shows the saved key's label and sends each choice to its
 * handler. Each handler returns 0 when a key is in place, 1 to give up, or START_OVER to show the
 * menu again. Every buffer that holds a passphrase, hex key or decrypted text is wiped on the way
 * out. A passphrase that unlocks or protects the saved key is left in g_passphrase for the rest of
 * the process.
 */
#include "cli/wizard.h"

#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <stdexcept>

#include "cli/key_file.h"
#include "cli/process_state.h"
#include "core/address.h"
#include "core/compat_dir.h"
#include "core/compat_file.h"
#include "core/compat_terminal.h"
#include "core/hex.h"
#include "core/secret.h"
#include "core/wallet_crypto.h"

namespace murn {

namespace {

using cli::Console;

constexpr uint32_t OWNER_ONLY = 0600;

// TrimView returns a view into `s`. Its offset and length give the slice to keep: for "  ab \n"
// that is start 2 and length 2. erase then leaves "ab \n", and resize cuts it to "ab", all inside
// the same buffer.
void TrimInPlace(std::string& s) {
  std::string_view t = cli::TrimView(s);
  size_t start = static_cast<size_t>(t.data() - s.data());
  size_t len = t.size();
  // Shift within the same buffer; the bytes left behind past the end are
  // wiped with the buffer later.
  s.erase(0, start);
  s.resize(len);
}

// A secret line: reserved first so reading never reallocates it.
bool ReadSecretLine(Console& io, std::string& line) {
  line.reserve(SECRET_RESERVE);
  return cli::ReadLine(io, line);
}

// Echo goes off before the prompt shows, so nothing typed after it echoes.
bool PromptHidden(Console& io, const char* prompt, std::string& line) {
  cli::EchoOff echo(io);
  io.out << prompt << std::flush;
  bool got = ReadSecretLine(io, line);
  // Echo was off, so the user's Enter produced no newline; this line stands in for it.
  if (got) io.out << "(hidden)\n" << std::flush;
  return got;
}

// y or Y after trimming; end of input is a refusal.
bool AskYes(Console& io, const char* question) {
  io.out << question << std::flush;
  std::string answer;
  if (!cli::ReadLine(io, answer)) return false;
  std::string_view a = cli::TrimView(answer);
  return a == "y" || a == "Y";
}

// Only Mismatch makes the retrying prompt ask again; Empty and EndOfInput end it at once.
enum class NewPassphrase { Set, Empty, Mismatch, EndOfInput };

// A new passphrase and its confirmation; `pass` holds it only when Set.
NewPassphrase PromptNewPassphrase(Console& io, std::string& pass) {
  if (!PromptHidden(io, "\n  Set a passphrase to protect your mining key: ", pass)) return NewPassphrase::EndOfInput;
  TrimInPlace(pass);
  if (pass.empty()) {
    io.err << "  Passphrase cannot be empty.\n" << std::flush;
    return NewPassphrase::Empty;
  }
  std::string confirm;
  WipeOnExit<std::string> wipe_confirm(confirm);
  if (!PromptHidden(io, "  Confirm passphrase: ", confirm)) return NewPassphrase::EndOfInput;
  TrimInPlace(confirm);
  if (confirm != pass) {
    io.err << "  Passphrases do not match.\n" << std::flush;
    return NewPassphrase::Mismatch;
  }
  return NewPassphrase::Set;
}

// A mistyped confirmation asks for the pair again, up to three pairs in
// all: giving up would throw away a key that was shown only once.
NewPassphrase PromptNewPassphraseRetrying(Console& io, std::string& pass) {
  constexpr int TRIES = 3;
  NewPassphrase asked = NewPassphrase::Mismatch;
  // The loop runs again only after a mismatch. Three mismatches in a row return Mismatch with
  // `pass` wiped, and an empty passphrase or end of input stops it on the first try.
  for (int i = 0; i < TRIES && asked == NewPassphrase::Mismatch; ++i) {
    Wipe(pass);
    asked = PromptNewPassphrase(io, pass);
  }
  if (asked != NewPassphrase::Set) Wipe(pass);
  return asked;
}

std::string MainnetAddress(const Bytes32& key) { return PubKeyToAddress(DerivePublicKey(key), false); }

// The label of choice 1: "(encrypted)", the address of a plain main-network
// miner.key, or none.
std::optional<std::string> SavedKeyLabel(const std::string& key_path) {
  std::error_code ec;
  if (!std::filesystem::exists(key_path, ec)) return std::nullopt;
  // The encrypted check comes first, since a blob has no readable address line.
  if (_wiz_is_encrypted(key_path)) return std::string("(encrypted)");
  std::optional<std::string> content = cli::ReadFileCapped(key_path);
  if (!content) return std::nullopt;
  WipeOnExit<std::string> wipe(*content);
  std::vector<std::string_view> lines = cli::SplitLines(*content);
  if (lines.size() < 3) return std::nullopt;
  std::string_view address = cli::TrimView(lines[2]);
  // The plain form's third line is the address. Only a trimmed value longer than 10 characters
  // that begins with 'M' is shown as a label.
  if (address.size() <= 10 || address.front() != 'M') return std::nullopt;
  return std::string(address);
}

using PassResult = std::optional<int>;  // none: start over
constexpr PassResult START_OVER = std::nullopt;

PassResult Resume(Console& io, const std::string& key_path, const std::optional<std::string>& label) {
  if (!label) {
    io.err << "\n  No previous session found. Pick [2], [3], or [4].\n\n" << std::flush;
    return START_OVER;
  }
  // A plain miner.key is used as it is, without being reloaded; the label has already checked its
  // address line.
  if (!_wiz_is_encrypted(key_path)) {
    io.out << "\n  Using saved miner address: " << *label << "\n\n" << std::flush;
    return 0;
  }
  std::string pass = _wiz_ask_passphrase(io);
  WipeOnExit<std::string> wipe_pass(pass);
  // An empty passphrase covers both end of input and an empty line, and either one ends the wizard
  // instead of looping back to the menu.
  if (pass.empty() || g_shutdown.load()) return 1;
  RealKeyPair pair;
  WipeOnExit<Bytes32> wipe_key(pair.privkey);
  if (_wiz_load_key_encrypted(key_path, pass, pair)) {
    g_passphrase = pass;
    io.out << "\n  Unlocked miner address: " << pair.address << "\n\n" << std::flush;
    return 0;
  }
  if (g_shutdown.load()) return 1;
  io.err << "\n  Wrong passphrase or corrupted key file.\n\n" << std::flush;
  return START_OVER;
}

PassResult ImportKeyfile(Console& io, const std::string& key_path) {
  io.out << "\n  Enter path to .murn-keys file (or drag & drop): " << std::flush;
  std::string line;
  if (!cli::ReadLine(io, line)) return 1;
  std::string path = cli::UnquoteKeyfilePath(std::string(cli::TrimView(line)));

  std::optional<std::string> content = cli::ReadFileCapped(path);
  if (!content) {
    io.err << "\n  ERROR: cannot read " << path << "\n\n" << std::flush;
    return START_OVER;
  }
  std::string& c = *content;
  WipeOnExit<std::string> wipe_c(c);
  std::string v;
  WipeOnExit<std::string> wipe_v(v);

  // LooksEncrypted alone also flags a plain JSON keyfile, because of its punctuation. The literal
  // "privkey" member marks the plain form.
  bool encrypted = cli::LooksEncrypted(c) && c.find("\"privkey\"") == std::string::npos;
  if (encrypted) {
    std::string pass;
    WipeOnExit<std::string> wipe_pass(pass);
    if (!PromptHidden(io, "\n  Keyfile is encrypted. Enter passphrase: ", pass)) return 1;
    TrimInPlace(pass);
    std::string plain;
    WipeOnExit<std::string> wipe_plain(plain);
    try {
      plain = wallet_crypto::DecryptWallet(Bytes(c.begin(), c.end()), pass);
    } catch (const std::runtime_error&) {
      io.err << "\n  Wrong passphrase or corrupted keyfile.\n\n" << std::flush;
      return START_OVER;
    }
    v = cli::FindQuotedMember(plain, "privkey");
    // The keyfile's passphrase is kept, so the saving step below encrypts miner.key under it
    // without asking for a new one.
    g_passphrase = pass;
    if (v.empty()) {
      io.err << "\n  Decrypted but no private key found.\n\n" << std::flush;
      return START_OVER;
    }
  } else {
    v = cli::FindQuotedMember(c, "privkey");
    if (v.empty()) {
      if (!PromptHidden(io, "\n  No private key found in keyfile. Paste your 64-hex-char key:\n  > ", v)) return 1;
      TrimInPlace(v);
    }
  }
  // The keyfile's text is wiped now, as soon as the key hex has been taken from it, rather than
  // when the function returns.
  Wipe(c);

  Bytes32 key{};
  WipeOnExit<Bytes32> wipe_key(key);
  if (!_wiz_parse_privkey(v, key)) {
    io.err << "\n  ERROR: not a valid 64-char private key.\n\n" << std::flush;
    return START_OVER;
  }
  // When g_passphrase already holds a passphrase, miner.key is encrypted under it. Otherwise the
  // user is asked for a new one, with retries.
  bool saved = g_passphrase.empty() ? _wiz_save_key(key_path, key, io)
                                    : _wiz_save_key_encrypted(key_path, key, g_passphrase);
  if (!saved) {
    io.err << "\n  ERROR: write failed: " << key_path << "\n\n" << std::flush;
    return 1;
  }
  io.out << "\n  Imported: " << MainnetAddress(key) << " -> " << key_path << "\n\n" << std::flush;
  return 0;
}

PassResult PasteKey(Console& io, const std::string& key_path) {
  std::string v;
  WipeOnExit<std::string> wipe_v(v);
  if (!PromptHidden(io, "\n  Paste your private key (64 hex chars):\n  > ", v)) return 1;
  TrimInPlace(v);
  Bytes32 key{};
  WipeOnExit<Bytes32> wipe_key(key);
  if (!_wiz_parse_privkey(v, key)) {
    io.err << "\n  ERROR: not a valid 64-char private key.\n\n" << std::flush;
    return START_OVER;
  }
  std::string address = MainnetAddress(key);
  // No newline here: the confirmation question that follows begins with its own.
  io.out << "  Derived address: " << address;
  if (!AskYes(io, "\n  Save as mining identity? [y/n]: ")) {
    io.out << "\n  Cancelled.\n\n" << std::flush;
    return START_OVER;
  }
  // _wiz_save_key also returns false when no passphrase was set, and that case, like a failed
  // write, returns 1 and ends the wizard.
  if (!_wiz_save_key(key_path, key, io)) {
    io.err << "\n  ERROR: write failed\n\n" << std::flush;
    return 1;
  }
  io.out << "\n  Saved " << address << " -> " << key_path << "\n\n" << std::flush;
  return 0;
}

PassResult CreateKey(Console& io, const std::string& datadir, const std::string& key_path) {
  RealKeyPair pair = GenerateKeyPair(false);
  WipeOnExit<Bytes32> wipe_key(pair.privkey);
  std::string hex = BytesToHex(pair.privkey.data(), pair.privkey.size());
  WipeOnExit<std::string> wipe_hex(hex);

  io.out << "\n  Generated new wallet:\n\n"
         << "    Address    : " << pair.address << "\n"
         << "    Private key: " << hex << "\n\n"
         << "  !! CRITICAL: Write down the private key NOW. It will not\n"
         << "     be shown again. Without it you lose access if miner.key\n"
         << "     is ever deleted. Store it offline in a safe place.\n\n";
  // Cancelling here drops the key that was just shown; nothing has been written yet.
  if (!AskYes(io, "  Save and continue? [y/n]: ")) {
    io.out << "\n  Cancelled.\n\n" << std::flush;
    return START_OVER;
  }
  std::string pass;
  WipeOnExit<std::string> wipe_pass(pass);
  if (PromptNewPassphraseRetrying(io, pass) != NewPassphrase::Set) {
    io.err << "\n  Passphrase required.\n\n" << std::flush;
    return START_OVER;
  }
  // miner.key is written before the keyfile. A failed keyfile write is silent: the keyfile line is
  // not printed, and the result is still 0.
  if (!_wiz_save_key_encrypted(key_path, pair.privkey, pass)) {
    io.err << "\n  ERROR: write failed\n\n" << std::flush;
    return 1;
  }

  std::string json = cli::BuildKeyfileJson(pair.address, pair.privkey, pair.pubkey);
  WipeOnExit<std::string> wipe_json(json);
  std::string keyfile = cli::KeyfilePath(datadir, pair.address);
  // The keyfile blob uses the same passphrase as miner.key, so one passphrase opens both.
  Bytes blob = wallet_crypto::EncryptWallet(json, pass);
  if (compat::WriteFileAtomic(keyfile, blob, OWNER_ONLY)) {
    compat::RestrictFileToOwner(keyfile);
    io.out << "  Keyfile:    " << keyfile << "\n"
           << "              (encrypted \u2014 import into " << cli::WEB_WALLET_HOST << ")\n";
  }
  Wipe(json);
  g_passphrase = pass;
  io.out << "\n  Saved -> " << key_path << "\n\n" << std::flush;
  return 0;
}

PassResult OnePass(Console& io, const std::string& datadir) {
  // The directory is created on every pass, so the key path below is always inside an existing
  // directory.
  compat::CreateDirectoriesOwnerOnly(datadir);
  const std::string key_path = datadir + "/miner.key";
  std::optional<std::string> label = SavedKeyLabel(key_path);

  io.out << "\n"
         << "  ============================================================\n"
         << "    MURN DESKTOP MINING + VALIDATOR CLIENT\n"
         << "    Mining identity setup\n"
         << "  ============================================================\n\n"
         << "  How would you like to set up your mining reward address?\n\n"
         << "    [1] Resume previous session  (" << (label ? *label : "no saved session found") << ")\n"
         << "    [2] Log in from a keyfile    (.murn-keys file)\n"
         << "    [3] Log in with a different MURN wallet\n"
         << "    [4] Create a brand-new wallet\n\n"
         << "  Choice [1-4]: " << std::flush;
  std::string line;
  if (!cli::ReadLine(io, line)) return 1;
  std::string_view choice = cli::TrimView(line);
  // The choice must be exactly one digit after trimming: " 2 " is accepted, "02" is not.
  if (choice != "1" && choice != "2" && choice != "3" && choice != "4") {
    io.err << "\n  Invalid choice.\n\n" << std::flush;
    return START_OVER;
  }
  if (choice == "1") return Resume(io, key_path, label);

  // Every other choice replaces miner.key; make sure that is wanted.
  std::error_code ec;
  // If the existence check fails, it counts as absent and no confirmation is asked.
  if (std::filesystem::exists(key_path, ec) &&
      !AskYes(io, "  miner.key already exists and will be replaced. Continue? [y/n]: ")) {
    io.out << "\n  Cancelled.\n\n" << std::flush;
    return START_OVER;
  }
  if (choice == "2") return ImportKeyfile(io, key_path);
  if (choice == "3") return PasteKey(io, key_path);
  return CreateKey(io, datadir, key_path);
}

}  // namespace

std::string _wiz_trim(const std::string& s) { return std::string(cli::TrimView(s)); }

bool _wiz_parse_privkey(const std::string& text, Bytes32& out) { return cli::ParsePrivateKeyHex(text, out); }

bool _wiz_is_encrypted(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return false;
  std::optional<std::string> content = cli::ReadFileCapped(path);
  // A file ReadFileCapped refuses, such as one over the size cap, counts as encrypted when it is
  // not a directory and its size is above zero.
  if (!content) {
    // Present but too large (or unreadable as a file): not the plain form.
    return !std::filesystem::is_directory(path, ec) && std::filesystem::file_size(path, ec) > 0;
  }
  WipeOnExit<std::string> wipe(*content);
  return cli::LooksEncrypted(*content);
}

std::string _wiz_ask_passphrase(Console& io) {
  std::string pass;
  if (!PromptHidden(io, "  Enter passphrase: ", pass)) {
    Wipe(pass);
    return {};
  }
  TrimInPlace(pass);
  return pass;
}

std::string _wiz_ask_passphrase() { return _wiz_ask_passphrase(cli::StdConsole()); }

// Asks for the pair once, with no retry; on any outcome other than Set the caller gets an empty
// string.
std::string _wiz_prompt_passphrase(Console& io) {
  std::string pass;
  if (PromptNewPassphrase(io, pass) != NewPassphrase::Set) Wipe(pass);
  return pass;
}

std::string _wiz_prompt_passphrase() { return _wiz_prompt_passphrase(cli::StdConsole()); }

bool _wiz_save_key_encrypted(const std::string& path, const Bytes32& key, const std::string& passphrase) {
  Bytes33 pubkey = DerivePublicKey(key);
  std::string text = cli::BuildMinerKeyText(key, pubkey, PubKeyToAddress(pubkey, false));
  WipeOnExit<std::string> wipe_text(text);
  Bytes blob = wallet_crypto::EncryptWallet(text, passphrase);
  // Wiped right after encryption so the plaintext does not stay in memory while the file is
  // written.
  Wipe(text);
  if (!compat::WriteFileAtomic(path, blob, OWNER_ONLY)) return false;
  compat::RestrictFileToOwner(path);
  return true;
}

bool _wiz_save_key(const std::string& path, const Bytes32& key, Console& io) {
  std::string pass;
  WipeOnExit<std::string> wipe_pass(pass);
  // Gives up after three mismatched pairs, or at once on an empty passphrase or end of input.
  if (PromptNewPassphraseRetrying(io, pass) != NewPassphrase::Set) return false;
  bool saved = _wiz_save_key_encrypted(path, key, pass);
  // g_passphrase is updated only once the file is written, so a failed save leaves it unchanged.
  if (saved) g_passphrase = pass;
  return saved;
}

bool _wiz_save_key(const std::string& path, const Bytes32& key) { return _wiz_save_key(path, key, cli::StdConsole()); }

bool _wiz_load_key_encrypted(const std::string& path, const std::string& passphrase, RealKeyPair& out) {
  std::optional<std::string> content = cli::ReadFileCapped(path);
  if (!content) return false;
  Bytes blob(content->begin(), content->end());
  // The raw bytes now live in `blob`, so the string copy is wiped at once.
  Wipe(*content);
  std::string plain;
  WipeOnExit<std::string> wipe_plain(plain);
  try {
    plain = wallet_crypto::DecryptWallet(blob, passphrase);
  } catch (const std::runtime_error&) {
    return false;
  }
  return cli::ParseMinerKeyText(plain, out);
}

int run_mining_wizard(const std::string& datadir, Console& io) {
  // Whatever ends the wizard, the terminal is left as it was found.
  std::optional<compat::TerminalGuard> guard;
  // The guard exists only for a real terminal; it is destroyed on every return, which restores the
  // terminal state.
  if (io.terminal) guard.emplace();
  for (;;) {
    // START_OVER (no value) goes round again; 0 or 1 ends the wizard.
    PassResult result = OnePass(io, datadir);
    if (result) return *result;
  }
}

int run_mining_wizard(const std::string& datadir) { return run_mining_wizard(datadir, cli::StdConsole()); }

}  // namespace murn
