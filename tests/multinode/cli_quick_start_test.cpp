// The README's run command, as written there, in a fresh clone: the wizard
// answered on standard input, the node up, the README's RPC calls and its
// payment from the mined coins, Ctrl+C, a clean end. The build step is
// skipped by handing the script this build's binary.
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
#include <thread>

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

// The command lines of the ```sh block between two markers, each ended by
// a line feed.
std::string CommandsBetween(const std::string& readme, const std::string& open, const std::string& close) {
  const size_t begin = readme.find(open);
  const size_t end = readme.find(close);
  if (begin == std::string::npos || end == std::string::npos || end < begin) return "";
  std::istringstream block(readme.substr(begin + open.size(), end - begin - open.size()));
  std::string line, commands;
  while (std::getline(block, line)) {
    if (!line.empty() && line.rfind("```", 0) != 0) commands += line + "\n";
  }
  return commands;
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
  for (uint16_t port : {uint16_t(28333), uint16_t(8334), uint16_t(8080), uint16_t(28334), uint16_t(8335)}) {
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
  const std::string call = CommandsBetween(readme, "<!-- rpc-call -->", "<!-- /rpc-call -->");
  ASSERT_NE(call.find("curl "), std::string::npos) << call;
  const std::string answer = Output("cd '" + clone + "' && " + call);
  EXPECT_EQ(answer.rfind("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":", 0), 0u) << answer;
  EXPECT_TRUE(answer.ends_with(",\"error\":null}")) << answer;

  // The method list.
  const std::string methods = Output("cd '" + clone + "' && " + CommandsBetween(readme, "<!-- rpc-help -->", "<!-- /rpc-help -->"));
  EXPECT_EQ(methods.rfind("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":[", 0), 0u) << methods;
  for (const char* name : {"\"getblockcount\"", "\"preparerawtransaction\"", "\"sendrawtransaction\"", "\"help\""})
    EXPECT_NE(methods.find(name), std::string::npos) << name << "\n" << methods;

  // Spending the mined coins, as written, once the miner holds some: the
  // key read back with the wizard's passphrase on standard input.
  for (int i = 0; i < 600 && Output("cd '" + clone + "' && " + call).find("\"result\":0,") != std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string spend_path = scratch / "spend.sh";
  { std::ofstream(spend_path) << CommandsBetween(readme, "<!-- spend -->", "<!-- /spend -->"); }
  const std::string spent = Output("cd '" + clone + "' && echo 'quick start pass' | sh '" + spend_path + "'");
  // The balance, then the payment's id, one answer a line.
  std::istringstream answers(spent);
  std::string balance_answer, txid_answer, extra;
  std::getline(answers, balance_answer);
  std::getline(answers, txid_answer);
  EXPECT_FALSE(std::getline(answers, extra)) << spent;
  EXPECT_EQ(balance_answer.rfind("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":{\"balance_murn\":", 0), 0u) << spent;
  EXPECT_EQ(txid_answer.rfind("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"", 0), 0u) << spent;
  EXPECT_EQ(txid_answer.size(), std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":\"\",\"error\":null}").size() + 64)
      << spent;
  EXPECT_TRUE(txid_answer.ends_with("\",\"error\":null}")) << spent;
  // The payee's wallet file holds the coins once a block carries them.
  const std::string rpc = "curl -s -H \"Authorization: Bearer $(cat murn-data/rpc.token)\" http://127.0.0.1:8334/ -d ";
  const std::string opened = Output("cd '" + clone + "' && " + rpc +
                                    "'{\"jsonrpc\":\"2.0\",\"method\":\"openwallet\",\"params\":[\"savings\",\"savings password\"],\"id\":1}'");
  const size_t at = opened.find("\"address\":\"");
  ASSERT_NE(at, std::string::npos) << opened;
  const std::string payee = opened.substr(at + 11, opened.find('"', at + 11) - at - 11);
  const std::string balance = rpc + "'{\"jsonrpc\":\"2.0\",\"method\":\"getbalance\",\"params\":[\"" + payee + "\"],\"id\":1}'";
  std::string paid;
  for (int i = 0; i < 600; ++i) {
    paid = Output("cd '" + clone + "' && " + balance);
    if (paid.find("\"balance_murn\":1.5") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_NE(paid.find("\"balance_murn\":1.5"), std::string::npos) << paid;

  // The README's second node, from the same folder, syncs the first one's
  // chain; its curl command is the first one with port 8335 and its own token.
  const std::string second = CommandsBetween(readme, "<!-- second-node -->", "<!-- /second-node -->");
  ASSERT_NE(second.find("run-node.sh --nomine --datadir ./murn-data-b"), std::string::npos) << second;
  NodeProcess b("second", clone + "/murn-data-b");
  o.extra_args = {"-c", "cd '" + clone + "' && exec " + second};
  o.stdin_pipe = false;
  b.Start(o);
  ASSERT_TRUE(b.WaitForLine("Press Ctrl+C to stop.", std::chrono::seconds(50))) << b.Tail();
  EXPECT_TRUE(b.HasLine("  Mining:     disabled")) << b.Tail();
  EXPECT_TRUE(b.HasLine("  Explorer: failed to start on port 8080: Address already in use")) << b.Tail();
  std::string call_b = call;
  call_b.replace(call_b.find("murn-data/"), 10, "murn-data-b/");
  call_b.replace(call_b.find(":8334/"), 6, ":8335/");
  const auto height_of = [&](const std::string& command) {
    const std::string a = Output("cd '" + clone + "' && " + command);
    const size_t at = a.find("\"result\":");
    return at == std::string::npos ? -1L : std::strtol(a.c_str() + at + 9, nullptr, 10);
  };
  long height_b = -1;
  for (int i = 0; i < 600; ++i) {
    height_b = height_of(call_b);
    if (height_b > 0 && height_b >= height_of(call) - 1) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_GT(height_b, 0) << b.Tail();
  ASSERT_TRUE(b.Signal(SIGTERM));
  auto status_b = b.WaitExit(std::chrono::seconds(10));
  ASSERT_TRUE(status_b) << b.Tail();
  EXPECT_TRUE(status_b->Clean()) << status_b->Describe() << "\n" << b.Tail();

  // Every option, as the README names the command.
  const std::string help =
      Output("cd '" + clone + "' && MURN_NODE_BIN='" + NodeBinaryPath() + "' scripts/run-node.sh --help");
  EXPECT_EQ(help.rfind("\nUsage: murn-node [options]\n", 0), 0u) << help;
  for (const char* name : {"\nAlso:\n", "  --nomine ", "  --explorerport <port> ", "  --version "})
    EXPECT_NE(help.find(name), std::string::npos) << name << "\n" << help;

  ASSERT_TRUE(node.Signal(SIGINT));
  auto status = node.WaitExit(std::chrono::seconds(10));
  ASSERT_TRUE(status) << node.Tail();
  EXPECT_TRUE(status->Clean()) << status->Describe() << "\n" << node.Tail();
  EXPECT_TRUE(node.HasLine("  Done.")) << node.Tail();
}

}  // namespace
}  // namespace murn::kit
