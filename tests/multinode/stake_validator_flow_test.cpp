// Stakes, validator registration, endorsement and the paid mark end to
// end: a stock Python client drives a mining node and a peer that does not
// mine, the mark survives a restart, and a stake signed outside the node is
// mined.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "core/hex.h"
#include "kit/build_paths.h"
#include "kit/keys.h"
#include "scenario.h"

namespace murn::kit {
namespace {

std::string Hex(const RealKeyPair& k) { return BytesToHex(k.privkey.data(), k.privkey.size()); }

// timeout ends the client after 100 seconds if it hangs; the result is the raw status from
// std::system, so 0 means success.
int RunPython(const std::string& args) {
  const std::string cmd =
      std::string("timeout 100 python3 ") + SourceDir() + "/tests/multinode/stake_validator_flow.py " + args;
  return std::system(cmd.c_str());
}

TEST(StakeValidatorFlow, StakeThroughAPeerRegisterEndorseAndMarkAcrossARestart) {
  if (std::system("python3 -c 'import http.client, cryptography' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no python3 with cryptography";
  const RealKeyPair v = TestKey(97, false);
  NodeProcess a("A"), b("B");
  NodeOptions mining;
  mining.mine = true;
  // Both nodes get a staking supply of 1; only A mines, paying v.
  mining.extra_args = {"--staking-supply", "1", "--miner", v.address};
  NodeOptions peer;
  peer.extra_args = {"--staking-supply", "1"};
  ASSERT_TRUE(StartNode(a, {}, mining));
  ASSERT_TRUE(StartNode(b, {a.p2p_address()}, peer));

  // The first phase writes its state here, including the "tip" read below, and the second phase
  // reads it again.
  const std::string state = a.data_dir() + "/flow_state.json";
  ASSERT_EQ(RunPython("first " + std::to_string(a.rpc_port()) + " " + a.data_dir() + " " +
                      std::to_string(b.rpc_port()) + " " + b.data_dir() + " " + v.address + " " + Hex(v) + " " + state),
            0)
      << a.Tail() << b.Tail();
  std::ifstream in(state);
  std::stringstream saved;
  saved << in.rdbuf();
  const std::string text = saved.str();
  const size_t at = text.find("\"tip\": ");
  ASSERT_NE(at, std::string::npos) << text;
  // Takes the text after "\"tip\": " up to the next comma or brace; for {"tip": 42, ...} the
  // result is "42".
  const std::string tip = text.substr(at + 7, text.find_first_of(",}", at) - at - 7);

  ASSERT_TRUE(a.Stop());
  const size_t from = a.LineCount();
  // Restart with no options keeps the mining options and the data directory of the first run.
  a.Restart();
  ASSERT_TRUE(a.WaitReady());
  // After the restart the node must report a restored paid-through height equal to the tip the
  // first phase saved.
  EXPECT_TRUE(a.WaitForLine("[Validators] Restored paid-through height: " + tip, 10s, from)) << a.Tail();
  // The second phase also gets the tools directory of the source tree.
  EXPECT_EQ(RunPython("second " + std::to_string(a.rpc_port()) + " " + a.data_dir() + " " + v.address + " " +
                      Hex(v) + " " + state + " " + SourceDir() + "/tests/tools"),
            0)
      << a.Tail();
  // The validator's private key must never appear in A's output.
  EXPECT_EQ(a.CountLines(Hex(v)), 0u);
  ASSERT_TRUE(a.Stop());
  ASSERT_TRUE(b.Stop());
}

}  // namespace
}  // namespace murn::kit
