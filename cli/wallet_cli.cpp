/*
 * Runs the interactive wallet manager on a console. A missing wallet file leads to creating one;
 * an existing one must be unlocked before the menu. Each menu action that saves the file or shows
 * a private key asks for the password again and checks it by loading the file once more. The menu
 * reads and extends the in-memory wallet. Passwords and exported key text are wiped after use. End
 * of input at a password or menu prompt ends the manager.
 */
#include "cli/wallet_cli.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>

#include "cli/read_password.h"
#include "cli/wallet_file.h"
#include "core/compat_terminal.h"
#include "core/hex.h"
#include "core/secret.h"

namespace murn::cli {

namespace {

// Three wrong passwords end the manager; the count shown is what remains, 2 after the first miss.
constexpr int MAX_UNLOCK_TRIES = 3;
// Checked only when a wallet is created, not when unlocking.
constexpr size_t MIN_PASSWORD_LENGTH = 8;

// The history command's target: the RPC service's default local address.
constexpr char RPC_URL[] = "http://127.0.0.1:8334";

const char* const SINGLE_TOP = "  \u250c\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2510\n";
const char* const SINGLE_BOTTOM = "  \u2514\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2518\n";

// These indexes are the ones the history and export prompts take.
void PrintAddresses(Console& io, const WalletFile& wallet) {
  for (size_t i = 0; i < wallet.keys.size(); ++i)
    io.out << "  [" << i << "] " << wallet.keys[i].address << "\n";
}

// The wallet as unlocked, or none when the manager is to end.
std::optional<WalletFile> Unlock(Console& io, const std::string& path) {
  io.out << "  Wallet file found. Enter password to unlock.\n\n";
  for (int attempt = 1; attempt <= MAX_UNLOCK_TRIES; ++attempt) {
    std::optional<std::string> pass = ReadPassword("  Password: ", io);
    // End of input here ends the manager at once and is not counted as an attempt.
    if (!pass) return std::nullopt;
    WipeOnExit<std::string> wipe(*pass);
    io.out << "  Decrypting...\n" << std::flush;
    // Any failed load is reported as a wrong password and costs one attempt.
    std::optional<WalletFile> wallet = WalletFile::Load(path, *pass);
    if (wallet) return wallet;
    io.out << "  \u2717 Wrong password. " << (MAX_UNLOCK_TRIES - attempt) << " attempt(s) remaining.\n\n";
  }
  io.out << "  \u2717 Too many failed attempts. Exiting.\n" << std::flush;
  return std::nullopt;
}

// Asks for the password twice until both match and it has at least 8 bytes; end of input at either
// prompt returns with nothing written. The new wallet's single key is made with false passed,
// where NewAddress passes the wallet's testnet flag. The address is shown only when saving
// succeeds.
void Create(Console& io, const std::string& path) {
  io.out << "  No wallet found. Creating a new one.\n\n";
  std::optional<std::string> password;
  for (;;) {
    std::optional<std::string> p1 = ReadPassword("  Set wallet password: ", io);
    if (!p1) return;
    WipeOnExit<std::string> wipe1(*p1);
    std::optional<std::string> p2 = ReadPassword("  Confirm password:    ", io);
    if (!p2) return;
    WipeOnExit<std::string> wipe2(*p2);
    // The match is checked first, so a mismatch is reported even when both entries are short.
    if (*p1 != *p2) {
      io.out << "  \u2717 Passwords don't match. Try again.\n\n";
    } else if (p1->size() < MIN_PASSWORD_LENGTH) {
      io.out << "  \u2717 Password must be at least 8 characters.\n\n";
    } else {
      // The moved string is wiped by the guard made right after the loop.
      password = std::move(p1);
      break;
    }
  }
  WipeOnExit<std::string> wipe(*password);

  WalletFile wallet;
  wallet.AddKey(GenerateKeyPair(false));
  io.out << "\n  Encrypting wallet (this takes a moment)...\n" << std::flush;
  if (!wallet.Save(path, *password)) {
    io.out << "  \u2717 Failed to save wallet file.\n" << std::flush;
    return;
  }
  io.out << "\n  \u2713 Wallet created and encrypted.\n\n"
         << SINGLE_TOP << "  \u2502  Address:  " << wallet.keys[0].address << "  \u2502\n"
         << SINGLE_BOTTOM << "\n"
         << "  \u26a0  Your wallet is encrypted with your password.\n"
         << "     If you forget your password, your funds are UNRECOVERABLE.\n"
         << "     Back up your wallet file: " << path << "\n\n"
         << std::flush;
}

// The index typed at the prompt, read as strtoul reads it; none when no
// number was typed (or input ended), SIZE_MAX-like values stay invalid.
std::optional<unsigned long> AskIndex(Console& io) {
  io.out << "  Which address index? > " << std::flush;
  std::string line;
  if (!ReadLine(io, line)) return std::nullopt;
  const char* start = line.c_str();
  char* end = nullptr;
  errno = 0;
  unsigned long n = std::strtoul(start, &end, 10);
  // strtoul skips leading spaces and ignores text after the digits, so "2x" reads as 2; only a
  // line with no number at its start is rejected.
  if (end == start) return std::nullopt;
  return n;
}

// False when the manager is to end (input ended at a password prompt).
bool NewAddress(Console& io, const std::string& path, WalletFile& wallet) {
  // The typed password is checked by loading the file again, and the same password then saves the
  // wallet with the new key.
  std::optional<std::string> pass = ReadPassword("  Confirm password to add address: ", io);
  if (!pass) return false;
  WipeOnExit<std::string> wipe(*pass);
  if (!WalletFile::Load(path, *pass)) {
    io.out << "  \u2717 Wrong password.\n\n";
    return true;
  }
  // The new key follows the wallet's testnet flag and stays in memory even when saving fails, so
  // later menu actions see it.
  wallet.AddKey(GenerateKeyPair(wallet.testnet));
  const std::string& address = wallet.keys.back().address;
  if (wallet.Save(path, *pass))
    io.out << "  \u2713 New address added: " << address << "\n\n";
  else
    io.out << "  \u2717 Failed to save wallet file.\n";
  return true;
}

// Only prints a curl command for the RPC method; nothing is sent from here. An index at or past
// the key count is refused, so with 2 keys, 2 is invalid.
void History(Console& io, const WalletFile& wallet) {
  std::optional<unsigned long> index = AskIndex(io);
  if (!index) return;
  if (*index >= wallet.keys.size()) {
    io.out << "  \u2717 Invalid index.\n\n";
    return;
  }
  const std::string& address = wallet.keys[*index].address;
  io.out << "  Fetching history for " << address << "...\n"
         << "  Run this RPC command to see history:\n"
         << "  curl -s -X POST " << RPC_URL << " -H \"Content-Type: application/json\" -d '"
         << "{\"jsonrpc\":\"2.0\",\"method\":\"gettxhistory\",\"params\":[\"" << address << "\"],\"id\":1}"
         << "'\n\n"
         << "  Add -H \"Authorization: Bearer <token>\" with the token from the node's rpc.token file.\n";
}

// The index is checked before the password is asked, and only a password that loads the file shows
// the key. Only end of input at the password prompt answers false; a missing or bad index answers
// true and the menu goes on.
bool Export(Console& io, const std::string& path, const WalletFile& wallet) {
  io.out << "  \u26a0  WARNING: Exporting private key exposes your funds!\n";
  std::optional<unsigned long> index = AskIndex(io);
  if (!index) return true;
  if (*index >= wallet.keys.size()) {
    io.out << "  \u2717 Invalid index.\n\n";
    return true;
  }
  std::optional<std::string> pass = ReadPassword("  Confirm password: ", io);
  if (!pass) return false;
  WipeOnExit<std::string> wipe(*pass);
  if (!WalletFile::Load(path, *pass)) {
    io.out << "  \u2717 Wrong password.\n\n";
    return true;
  }
  const RealKeyPair& key = wallet.keys[*index];
  // The hex copy is wiped when Export returns; the key bytes in the wallet stay as they are.
  std::string hex = BytesToHex(key.privkey.data(), key.privkey.size());
  WipeOnExit<std::string> wipe_hex(hex);
  io.out << "\n  Address: " << key.address << "\n"
         << "  Private key (hex): " << hex << "\n\n  Store this SAFELY. Delete this terminal session after.\n\n"
         << std::flush;
  return true;
}

// Choices must be the whole line, in either case; any other line redraws the menu. The loop ends
// on q, on end of input, or when an action answers false.
void Menu(Console& io, const std::string& path, WalletFile& wallet) {
  for (;;) {
    io.out << SINGLE_TOP
           << "  \u2502  [n] New address                        \u2502\n"
           << "  \u2502  [s] Show all addresses                 \u2502\n"
           << "  \u2502  [h] Transaction history                \u2502\n"
           << "  \u2502  [e] Export private key (dangerous)     \u2502\n"
           << "  \u2502  [q] Quit                               \u2502\n"
           << SINGLE_BOTTOM << "  > " << std::flush;
    std::string line;
    if (!ReadLine(io, line)) return;
    if (line == "q" || line == "Q") return;
    if (line == "s" || line == "S") {
      io.out << "\n  Addresses in this wallet:\n";
      PrintAddresses(io, wallet);
      io.out << "\n";
    } else if (line == "n" || line == "N") {
      if (!NewAddress(io, path, wallet)) return;
    } else if (line == "h" || line == "H") {
      History(io, wallet);
    } else if (line == "e" || line == "E") {
      if (!Export(io, path, wallet)) return;
    }
  }
}

}  // namespace

void RunWalletCLI(const std::string& path, Console& io) {
  std::optional<compat::TerminalGuard> guard;
  if (io.terminal) {
    // No stop handler exists in this mode: a signal restores the terminal
    // and then ends the process as it normally would.
    compat::InstallTerminalRestoreHandlers();
    guard.emplace();
  }
  io.out << "\n"
         << "  \u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2557\n"
         << "  \u2551         MURN WALLET MANAGER          \u2551\n"
         << "  \u255a\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u255d\n"
         << "  Wallet: " << path << "\n\n"
         << std::flush;
  std::error_code ec;
  // A failed existence check counts as no file, so Create runs; after creating, the manager ends
  // without showing the menu.
  if (!std::filesystem::exists(path, ec)) {
    Create(io, path);
    return;
  }
  // The unlocked wallet's addresses are listed, then the menu runs on it until quit or end of
  // input.
  std::optional<WalletFile> wallet = Unlock(io, path);
  if (!wallet) return;
  io.out << "  \u2713 Wallet unlocked. " << wallet->keys.size() << " address(es).\n\n";
  PrintAddresses(io, *wallet);
  io.out << "\n";
  Menu(io, path, *wallet);
}

// Runs the manager on the standard console.
void RunWalletCLI(const std::string& path) { RunWalletCLI(path, StdConsole()); }

}  // namespace murn::cli
