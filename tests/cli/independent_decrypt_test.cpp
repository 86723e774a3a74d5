// The key files decrypt with stock primitives in another process (Python's
// hashlib and cryptography), so their format is what it claims to be.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "cli/wallet_cli.h"
#include "cli/wallet_file.h"
#include "cli/wizard.h"
#include "core/hex.h"
#include "core/key_text.h"
#include "core/wallet_crypto.h"
#include "kit/build_paths.h"
#include "kit/scratch_dir.h"
#include "cli_kit.h"

namespace murn {
namespace {

struct PyResult {
  int exit_code = -1;
  std::string plaintext;
};

// The paths and passwords here are the test's own, free of shell quotes.
PyResult DecryptInPython(const std::string& path, size_t offset, const std::string& password) {
  std::string cmd = "python3 '" + kit::SourceDir() + "/tests/cli/independent_decrypt.py' '" + path + "' " +
                    std::to_string(offset) + " '" + password + "'";
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return {};
  std::string out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int status = pclose(p);
  PyResult r;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  std::optional<Bytes> bytes = TryParseHex(out);
  if (bytes) r.plaintext.assign(bytes->begin(), bytes->end());
  return r;
}

TEST(IndependentDecryptTest, PythonReadsEveryKeyFile) {
  ASSERT_EQ(std::system("python3 -c 'import cryptography' 2>/dev/null"), 0)
      << "python3 with the cryptography package is needed (Debian: python3-cryptography)";
  kit::ScratchDir dir("pydecrypt");
  std::string datadir = dir / "data";
  test::ScriptedConsole wizard("4\ny\nshared pass\nshared pass\n");
  ASSERT_EQ(run_mining_wizard(datadir, wizard.io), 0);
  std::string out = wizard.out.str();
  std::string addr = out.substr(out.find("    Address    : ") + 17, 34);

  RealKeyPair pair;
  ASSERT_TRUE(_wiz_load_key_encrypted(datadir + "/miner.key", "shared pass", pair));
  PyResult miner = DecryptInPython(datadir + "/miner.key", 0, "shared pass");
  EXPECT_EQ(miner.exit_code, 0);
  EXPECT_EQ(miner.plaintext, BytesToHex(pair.privkey.data(), 32) + "\n" + BytesToHex(pair.pubkey.data(), 33) + "\n" +
                                 addr + "\n");

  PyResult keyfile = DecryptInPython(datadir + "/murn-wallet-" + addr.substr(0, 8) + ".murn-keys", 0, "shared pass");
  EXPECT_EQ(keyfile.exit_code, 0);
  EXPECT_NE(keyfile.plaintext.find("  \"privkey\": \"" + BytesToHex(pair.privkey.data(), 32) + "\",\n"),
            std::string::npos);

  cli::WalletFile w;
  w.AddKey(GenerateKeyPair(false));
  ASSERT_TRUE(w.Save(dir / "wallet.murn", "wallet pass"));
  PyResult wallet = DecryptInPython(dir / "wallet.murn", 12, "wallet pass");
  EXPECT_EQ(wallet.exit_code, 0);
  EXPECT_EQ(wallet.plaintext, w.Serialize());

  // The tag check is real: a wrong password fails it.
  EXPECT_EQ(DecryptInPython(dir / "wallet.murn", 12, "wrong pass").exit_code, 1);
  // An empty plaintext, the smallest blob.
  Bytes empty = wallet_crypto::EncryptWallet("", "p");
  test::WriteAll(dir / "empty", std::string(empty.begin(), empty.end()));
  PyResult e = DecryptInPython(dir / "empty", 0, "p");
  EXPECT_EQ(e.exit_code, 0);
  EXPECT_EQ(e.plaintext, "");
}

struct ShellResult {
  int exit_code = -1;
  std::string out;
};

// `command` with `input` on its standard input; the texts are the test's
// own, free of shell quotes.
ShellResult RunWithInput(const std::string& command, const std::string& input) {
  FILE* p = popen(("printf '%s' '" + input + "' | " + command + " 2>/dev/null").c_str(), "r");
  if (!p) return {};
  ShellResult r;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int status = pclose(p);
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The README's road to the mined coins: scripts/miner_key.py reads the key
// back from either form of miner.key, the encrypted one under the wizard's
// passphrase.
TEST(IndependentDecryptTest, MinerKeyScriptReadsTheWizardsKey) {
  kit::ScratchDir dir("minerkeypy");
  const std::string datadir = dir / "data";
  test::ScriptedConsole wizard("4\ny\nscript pass\nscript pass\n");
  ASSERT_EQ(run_mining_wizard(datadir, wizard.io), 0);
  RealKeyPair pair;
  ASSERT_TRUE(_wiz_load_key_encrypted(datadir + "/miner.key", "script pass", pair));
  const std::string expected = "KEY=" + BytesToHex(pair.privkey.data(), 32) + "\nFROM=" + pair.address + "\n";
  const std::string script = "python3 '" + kit::SourceDir() + "/scripts/miner_key.py' ";

  ShellResult right = RunWithInput(script + "'" + datadir + "/miner.key'", "script pass\n");
  EXPECT_EQ(right.exit_code, 0);
  EXPECT_EQ(right.out, expected);
  ShellResult wrong = RunWithInput(script + "'" + datadir + "/miner.key'", "wrong pass\n");
  EXPECT_EQ(wrong.exit_code, 1);
  EXPECT_EQ(wrong.out, "");

  // The plain form needs no passphrase; a file of another kind is refused.
  test::WriteAll(dir / "plain.key", BuildMinerKeyText(pair.privkey, pair.pubkey, pair.address));
  EXPECT_EQ(RunWithInput(script + "'" + (dir / "plain.key") + "'", "").out, expected);
  test::WriteAll(dir / "other", "hello world\n");
  EXPECT_EQ(RunWithInput(script + "'" + (dir / "other") + "'", "").exit_code, 1);
}

}  // namespace
}  // namespace murn
