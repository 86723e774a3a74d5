// The README's run command, as written there, in a fresh clone: the wizard
// answered on standard input, the node up, Ctrl+C, a clean end. The build
// step is skipped by handing the script this build's binary.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "kit/build_paths.h"
#include "kit/node_process.h"

namespace murn::kit {
namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The first line of the quick-start block that runs the node, without its
// comment.
std::string RunCommandFromReadme(const std::string& readme) {
  const size_t begin = readme.find("<!-- quick-start -->");
  const size_t end = readme.find("<!-- /quick-start -->");
  if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
  std::istringstream block(readme.substr(begin, end - begin));
  std::string line;
  while (std::getline(block, line)) {
    if (line.find("run-node") == std::string::npos) continue;
    line = line.substr(0, line.find('#'));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
  }
  return "";
}

// The one command line of a ```sh block between two markers.
std::string CommandBetween(const std::string& readme, const std::string& open, const std::string& close) {
  const size_t begin = readme.find(open);
  const size_t end = readme.find(close);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
  std::istringstream block(readme.substr(begin + open.size(), end - begin - open.size()));
  std::string line;
  while (std::getline(block, line)) {
    if (!line.empty() && line.rfind("```", 0) != 0) return line;
  }
  return "";
}

// Standard output of a shell command.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

TEST(QuickStart, ReadmeRunCommandStartsAndStopsTheNode) {
  const std::string readme = ReadFile(SourceDir() + "/README.md");
  const std::string command = RunCommandFromReadme(readme);
  ASSERT_EQ(command, "scripts/run-node.sh");
  // Two commands, no more.
  const size_t block = readme.find("<!-- quick-start -->");
  const std::string text = readme.substr(block, readme.find("<!-- /quick-start -->") - block);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;

  // As written it uses the default ports; only a network of its own has them.
  for (uint16_t port : {uint16_t(28333), uint16_t(8334), uint16_t(8080)}) {
    if (!PortFree(port)) GTEST_SKIP() << "port " << port << " is in use on this machine";
  }
  ScratchDir scratch("quickstart");
  const std::string clone = scratch / "clone";
  const std::string git = "git clone -q '" + SourceDir() + "' '" + clone + "' 2>/dev/null";
  if (std::system(git.c_str()) != 0) GTEST_SKIP() << "the source tree is not a git checkout";

  NodeProcess node("quickstart", clone + "/murn-data");
  NodeOptions o;
  o.raw_command = true;
  o.binary = "/bin/sh";
  o.extra_args = {"-c", "cd '" + clone + "' && exec " + command};
  o.env = {"MURN_NODE_BIN=" + NodeBinaryPath()};
  o.stdin_pipe = true;
  node.Start(o);
  // [4] a new wallet, saved under a passphrase.
  ASSERT_TRUE(node.WriteStdin("4\ny\nquick start pass\nquick start pass\n"));
  ASSERT_TRUE(node.WaitForLine("Press Ctrl+C to stop.", std::chrono::seconds(50)));
  EXPECT_TRUE(node.HasLine("  Network:    Murn Regtest"));
  EXPECT_TRUE(node.HasLine("  Mining:     enabled"));
  EXPECT_TRUE(node.HasLine("(new, encrypted)") || node.HasLine("(encrypted, unlocked)")) << node.Tail();
  EXPECT_TRUE(std::filesystem::exists(clone + "/murn-data/miner.key"));
  // The token stays plain for the tools that read it, whatever the passphrase.
  EXPECT_FALSE(node.HasLine("RPC token:")) << node.Tail();
  EXPECT_EQ(ReadFile(clone + "/murn-data/rpc.token").size(), 65u);

  // The README's RPC call, as written, from the folder the node runs in.
  const std::string call = CommandBetween(readme, "<!-- rpc-call -->", "<!-- /rpc-call -->");
  ASSERT_NE(call.find("curl "), std::string::npos) << call;
  const std::string answer = Output("cd '" + clone + "' && " + call);
  EXPECT_EQ(answer.rfind("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":", 0), 0u) << answer;
  EXPECT_TRUE(answer.ends_with(",\"error\":null}")) << answer;

  ASSERT_TRUE(node.Signal(SIGINT));
  auto status = node.WaitExit(std::chrono::seconds(10));
  ASSERT_TRUE(status) << node.Tail();
  EXPECT_TRUE(status->Clean()) << status->Describe() << "\n" << node.Tail();
  EXPECT_TRUE(node.HasLine("  Done.")) << node.Tail();
}

}  // namespace
}  // namespace murn::kit
