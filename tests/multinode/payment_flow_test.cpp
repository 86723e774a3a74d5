// Payments end to end through a mining node and a stock Python client, and
// the mining identity setupwallet writes, as the next start reads it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "core/hex.h"
#include "kit/build_paths.h"
#include "kit/keys.h"
#include "scenario.h"

namespace murn::kit {
namespace {

// The line the node prints once it is up; the restarts below wait for it.
constexpr char READY[] = "Press Ctrl+C to stop.";

std::string PrivHex(const RealKeyPair& k) { return BytesToHex(k.privkey.data(), k.privkey.size()); }
std::string PubHex(const RealKeyPair& k) { return BytesToHex(k.pubkey.data(), k.pubkey.size()); }

TEST(PaymentFlow, BuiltPreparedAndOutsideSignedPaymentsMoveExactAmounts) {
  // The client script needs python3 with http.client and cryptography, so the test is skipped
  // without them.
  if (std::system("python3 -c 'import http.client, cryptography' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no python3 with cryptography";
  // a is the miner, b's key is also handed to the script, and c is passed only as an address.
  const RealKeyPair a = TestKey(95, false), b = TestKey(96, false), c = TestKey(97, false);
  NodeProcess node("A");
  NodeOptions mining;
  mining.mine = true;
  mining.extra_args = {"--miner", a.address};
  ASSERT_TRUE(StartNode(node, {}, mining));
  // The script is given the RPC port and data directory of the node together with the addresses
  // and private keys it signs with.
  const std::string cmd = std::string("python3 ") + SourceDir() + "/tests/multinode/payment_flow.py " +
                          std::to_string(node.rpc_port()) + " " + node.data_dir() + " " + a.address + " " +
                          PrivHex(a) + " " + b.address + " " + PrivHex(b) + " " + c.address;
  EXPECT_EQ(std::system(cmd.c_str()), 0) << node.Tail();
  // Neither private key may appear anywhere in the node's output.
  for (const RealKeyPair* k : {&a, &b}) EXPECT_EQ(node.CountLines(PrivHex(*k)), 0u);
  ASSERT_TRUE(node.Stop());
}

// setupwallet on a running node; the next start with mining loads the key
// it wrote, in the plain form or unlocked by the passphrase on standard
// input.
TEST(PaymentFlow, SetupWalletKeyIsTheNextStartsMinerKey) {
  const RealKeyPair plain = TestKey(98, false), locked = TestKey(99, false);
  struct Case {
    const RealKeyPair& key;
    std::string passphrase;
    std::string input;
    std::string status;
  };
  // The plain case answers "n" at the start's prompt, the locked one answers its passphrase;
  // status is the suffix expected on the "Miner key" line.
  const Case cases[] = {{plain, "", "n\n", "(loaded, plaintext)"},
                        {locked, "rpc pass phrase", "rpc pass phrase\n", "(encrypted, unlocked)"}};
  for (const Case& c : cases) {
    NodeProcess node("S");
    ASSERT_TRUE(StartNode(node));
    // JSON parameters: address, private key hex, public key hex, and the passphrase only when one
    // is set.
    std::string params = "[\"" + c.key.address + "\",\"" + PrivHex(c.key) + "\",\"" + PubHex(c.key) + "\"";
    if (!c.passphrase.empty()) params += ",\"" + c.passphrase + "\"";
    EXPECT_EQ(node.Rpc("setupwallet", params + "]"),
              std::optional<std::string>("{\"success\":true,\"address\":\"" + c.key.address + "\"}"));
    ASSERT_TRUE(node.Stop());

    // Counting from here makes the waits and HasLine look only at the second run's lines.
    const size_t from = node.LineCount();
    NodeOptions mining;
    mining.mine = true;
    mining.stdin_pipe = true;
    mining.extra_args = {"--miner", c.key.address};
    node.Restart(mining);
    // The answer is written straight after Restart, through the pipe stdin_pipe opened.
    node.WriteStdin(c.input);
    ASSERT_TRUE(node.WaitForLine(READY, std::chrono::seconds(60), from)) << node.Tail();
    EXPECT_TRUE(node.HasLine("  Miner key:  " + c.key.address + "  " + c.status, from)) << node.Tail();
    EXPECT_EQ(node.CountLines(PrivHex(c.key)), 0u);
    ASSERT_TRUE(node.Stop());
  }
}

}  // namespace
}  // namespace murn::kit
