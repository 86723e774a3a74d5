// The wrapped token end to end: a stock Python client mints and transfers
// through a node that mines only by template and outside miner, its peer
// sees the pooled mint, and the balances survive a restart. No line of the
// node's output holds a private key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/hex.h"
#include "kit/build_paths.h"
#include "kit/keys.h"
#include "scenario.h"

namespace murn::kit {
namespace {

std::string Hex(const RealKeyPair& k) { return BytesToHex(k.privkey.data(), k.privkey.size()); }

int RunPython(const std::string& args) {
  const std::string cmd = std::string("python3 ") + SourceDir() + "/tests/multinode/token_flow.py " + args;
  return std::system(cmd.c_str());
}

TEST(TokenFlow, MintAndTransferThroughTemplatesAndAPeer) {
  if (std::system("python3 -c 'import http.client' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  const RealKeyPair issuer = TestKey(90, false), r = TestKey(91, false), s = TestKey(92, false);
  NodeProcess a("A"), b("B");
  NodeOptions with_issuer;
  with_issuer.extra_args = {"--token-issuer", issuer.address};
  ASSERT_TRUE(StartNode(a, {}, with_issuer));
  ASSERT_TRUE(StartNode(b, {a.p2p_address()}));

  const std::string grind = GrindBinary();
  EXPECT_EQ(RunPython("flow " + std::to_string(a.rpc_port()) + " " + a.data_dir() + " " +
                      std::to_string(b.rpc_port()) + " " + b.data_dir() + " " + grind + " " + issuer.address + " " +
                      Hex(issuer) + " " + r.address + " " + Hex(r) + " " + s.address),
            0)
      << a.Tail();

  ASSERT_TRUE(a.Stop());
  a.Restart();
  ASSERT_TRUE(a.WaitReady());
  EXPECT_EQ(RunPython("check " + std::to_string(a.rpc_port()) + " " + a.data_dir() + " " + r.address + " " +
                      s.address),
            0)
      << a.Tail();
  for (const RealKeyPair* k : {&issuer, &r, &s}) EXPECT_EQ(a.CountLines(Hex(*k)), 0u) << Hex(*k);
  ASSERT_TRUE(a.Stop());
  ASSERT_TRUE(b.Stop());
}

}  // namespace
}  // namespace murn::kit
