// Outside mining end to end: a Python client takes templates from a node
// that does not mine, grinds them with murn-grind and submits them; a peer
// follows, the miner's record and the transaction look-ups agree, and the
// look-ups survive a restart.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "kit/build_paths.h"
#include "kit/keys.h"
#include "scenario.h"

namespace murn::kit {
namespace {

// The value behind "key" in a flat JSON object text.
std::string FieldOf(const std::string& json, const std::string& key) {
  const std::string tag = "\"" + key + "\":";
  size_t at = json.find(tag);
  if (at == std::string::npos) return "";
  at += tag.size();
  size_t end = json[at] == '"' ? json.find('"', at + 1) + 1 : json.find_first_of(",}]", at);
  return json.substr(at, end - at);
}

std::string RunCommand(const std::string& cmd, int& status) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  char buf[512];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  status = ::pclose(p);
  return out;
}

TEST(MultiNodeTemplates, OutsideMinerThroughPythonClient) {
  if (std::system("python3 -c 'import http.client' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  NodeProcess a("A"), b("B");
  ASSERT_TRUE(StartNode(a));
  ASSERT_TRUE(StartNode(b, {a.p2p_address()}));
  const std::string miner = TestKey(3, false).address;

  int status = 0;
  const std::string cmd = std::string("python3 ") + SourceDir() + "/tests/multinode/template_client.py " +
                          std::to_string(a.rpc_port()) + " " + a.data_dir() + "/rpc.token " + GrindBinary() +
                          " " + miner;
  const std::string out = RunCommand(cmd, status);
  ASSERT_EQ(status, 0) << out << a.Tail();
  std::vector<std::string> hashes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) hashes.push_back(line);
  ASSERT_EQ(hashes.size(), 3u) << out;

  // B follows; both name the same three blocks.
  ASSERT_TRUE(ReachesTip(b, 3, hashes[2])) << b.Tail();
  for (int h = 1; h <= 3; ++h) {
    const std::string want = "\"" + hashes[h - 1] + "\"";
    EXPECT_EQ(a.Rpc("getblockhash", "[" + std::to_string(h) + "]").value_or(""), want);
    EXPECT_EQ(b.Rpc("getblockhash", "[" + std::to_string(h) + "]").value_or(""), want);
  }

  const std::string info = a.Rpc("getminerinfo", "[\"" + miner + "\"]").value_or("");
  EXPECT_EQ(FieldOf(info, "blocks_mined"), "3") << info;
  EXPECT_EQ(FieldOf(info, "balance_murn"), "2.85388125") << info;

  const std::string block2 = a.Rpc("getblock", "[\"" + hashes[1] + "\"]").value_or("");
  const size_t tx_at = block2.find("\"tx\":[\"");
  ASSERT_NE(tx_at, std::string::npos) << block2;
  const std::string coinbase = block2.substr(tx_at + 7, 64);
  const std::string found = a.Rpc("gettransaction", "[\"" + coinbase + "\"]").value_or("");
  EXPECT_EQ(FieldOf(found, "confirmations"), "2") << found;
  EXPECT_EQ(FieldOf(found, "block_height"), "2") << found;

  ASSERT_TRUE(a.Stop());
  a.Restart();
  ASSERT_TRUE(a.WaitReady()) << a.Tail();
  ASSERT_TRUE(a.WaitForHeight(3));
  EXPECT_EQ(a.Rpc("gettransaction", "[\"" + coinbase + "\"]").value_or(""), found);
}

}  // namespace
}  // namespace murn::kit
