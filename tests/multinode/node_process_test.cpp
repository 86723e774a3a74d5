// The process harness on small shell programs and an in-process RPC
// listener, so that its own faults show apart from the node's.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "chain/mempool.h"
#include "core/hex.h"
#include "core/wallet_crypto.h"
#include "kit/chain_harness.h"
#include "kit/node_process.h"
#include "rpc/rpc_http_server.h"
#include "rpc/rpc_server.h"

namespace murn::kit {
namespace {

// Options that run the given script under /bin/sh -c with raw_command set; every test here that
// needs a plain child process starts from these.
NodeOptions Shell(const std::string& script) {
  NodeOptions o;
  o.binary = "/bin/sh";
  o.raw_command = true;
  o.extra_args = {"-c", script};
  return o;
}

TEST(NodeProcessTest, CollectsBothStreamsWithoutEscapesAndReportsTheStatus) {
  NodeProcess p("sh");
  // The script writes a coloured line ending in \r\n, a line on stderr, and a last line with no
  // newline, then exits with 3; the match on "[OK] ready" works only once the escapes and the
  // carriage return are stripped.
  p.Start(Shell("printf '\\033[32m  [OK] \\033[0mready\\r\\n'; printf 'oops\\n' >&2; printf 'no newline'; exit 3"));
  auto at = p.WaitForLine("[OK] ready", 10s);
  ASSERT_TRUE(at);
  auto status = p.WaitExit(10s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 3);
  // Three lines are expected: the coloured one, which keeps its two leading spaces, "oops" from
  // stderr, and the unterminated "no newline", which is still kept once the stream ends.
  std::vector<NodeProcess::Line> lines = p.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[*at].text, "  [OK] ready");
  bool saw_err = false;
  // Only the "oops" line sets saw_err, so the check passes only if that line carries is_stderr.
  for (const auto& l : lines) {
    if (l.text == "oops") saw_err = l.is_stderr;
  }
  EXPECT_TRUE(saw_err);
  EXPECT_TRUE(p.HasLine("no newline"));
  // The output has ended: a missing line is reported at once, not after the limit.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(p.WaitForLine("never printed", 20s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

TEST(NodeProcessTest, StripsEscapeSequencesOfEveryKind) {
  // Covers a 256-colour SGR sequence, an OSC title ended by BEL, the two-byte ESC c, and a lone
  // trailing ESC together with the \r of a CRLF.
  EXPECT_EQ(StripAnsi("\033[38;5;220mgold\033[0m"), "gold");
  EXPECT_EQ(StripAnsi("\033]0;title\007text"), "text");
  EXPECT_EQ(StripAnsi("\033cclear"), "clear");
  EXPECT_EQ(StripAnsi("a\r\nb\033"), "a\nb");
}

TEST(NodeProcessTest, StdinIsDevNullUnlessAPipeIsAsked) {
  NodeProcess quiet("sh");
  // Without stdin_pipe, read meets end of input at once, so the else branch prints "eof" instead
  // of the shell blocking.
  quiet.Start(Shell("if read line; then echo got:$line; else echo eof; fi"));
  EXPECT_TRUE(quiet.WaitForLine("eof", 10s));

  NodeProcess typed("sh");
  NodeOptions o = Shell("read a; read b; echo answers:$a,$b");
  o.stdin_pipe = true;
  typed.Start(o);
  // Each write supplies one newline-terminated answer to one read in the script, in order.
  ASSERT_TRUE(typed.WriteStdin("yes\n"));
  ASSERT_TRUE(typed.WriteStdin("no\n"));
  EXPECT_TRUE(typed.WaitForLine("answers:yes,no", 10s));
}

TEST(NodeProcessTest, SignalsExitStatusAndProcStatus) {
  NodeProcess p("sh");
  // The shell waits on a background sleep so that the trap runs at once.
  p.Start(Shell("trap 'echo term; exit 0' TERM; trap 'echo hup' HUP; echo up; "
                "while :; do sleep 0.05 & wait $!; done"));
  ASSERT_TRUE(p.WaitForLine("up", 10s));
  // Both figures come from the running child; after it has exited VmRssKb must come back empty.
  auto rss = p.VmRssKb();
  ASSERT_TRUE(rss);
  EXPECT_GT(*rss, 0u);
  auto threads = p.Threads();
  ASSERT_TRUE(threads);
  EXPECT_GE(*threads, 1u);
  // The HUP trap only echoes, so the child must still be running afterwards.
  EXPECT_TRUE(p.Signal(SIGHUP));
  EXPECT_TRUE(p.WaitForLine("hup", 10s));
  EXPECT_TRUE(p.Running());
  EXPECT_TRUE(p.Signal(SIGTERM));
  auto status = p.WaitExit(10s);
  ASSERT_TRUE(status);
  // Clean holds here because the TERM trap ends with exit 0.
  EXPECT_TRUE(status->Clean());
  EXPECT_TRUE(p.HasLine("term"));
  EXPECT_FALSE(p.VmRssKb());

  // A restart keeps the data directory; line indexes go on counting.
  const size_t before = p.LineCount();
  // The third argument of WaitForLine starts the search at index `before`, so lines from the first
  // run cannot satisfy the wait.
  p.Restart(Shell("echo second run; sleep 30"));
  auto at = p.WaitForLine("second run", 10s, before);
  ASSERT_TRUE(at);
  EXPECT_GE(*at, before);
  // Nothing in this script traps TERM, so Stop's SIGTERM ends it and the returned status names
  // that signal.
  auto stopped = p.Stop(10s);
  ASSERT_TRUE(stopped);
  EXPECT_EQ(stopped->signal, SIGTERM);

  // A child that ignores SIGTERM is killed once the stop's limit passes.
  p.Restart(Shell("trap '' TERM; echo deaf; while :; do sleep 0.05; done"));
  ASSERT_TRUE(p.WaitForLine("deaf", 10s, before));
  // Stop returns empty when the child outlives the limit; it is then killed, which the following
  // status shows as not exited, by SIGKILL.
  EXPECT_FALSE(p.Stop(500ms));
  EXPECT_FALSE(p.Running());
  auto killed = p.WaitExit(1s);
  ASSERT_TRUE(killed);
  EXPECT_FALSE(killed->exited);
  EXPECT_EQ(killed->signal, SIGKILL);
}

TEST(NodeProcessTest, RefusesOtherNetworksWithoutAPeerToDial) {
  // With connect left empty, Start must throw both for an empty network and for "--testnet".
  NodeProcess p("main");
  NodeOptions o;
  o.network = "";
  EXPECT_THROW(p.Start(o), std::runtime_error);
  o.network = "--testnet";
  EXPECT_THROW(p.Start(o), std::runtime_error);
}

TEST(NodeProcessTest, PortsAreFreeAndNeverRepeated) {
  std::set<uint16_t> seen;
  for (int i = 0; i < 50; ++i) {
    // Fifty calls must give fifty distinct ports, each from 20000 to 32000.
    const uint16_t port = PickFreePort();
    EXPECT_TRUE(seen.insert(port).second);
    EXPECT_GE(port, 20'000);
    EXPECT_LE(port, 32'000);
  }
}

// RPC calls reach a listener with the token of the data directory, plain or
// encrypted.
TEST(NodeProcessTest, RpcCarriesTheTokenOfTheDataDirectory) {
  ChainHarness h;
  h.InsertGenesis();
  h.MineBlocks(3);
  Mempool pool;
  RpcServer rpc(&h.chain, &pool, nullptr);
  // The server is given this token; the client side must read the same one from the data
  // directory.
  const std::string token(64, 'a');
  // Port 0 lets the system pick; BoundPort hands the real port to the harness.
  RpcHttpServer http(&rpc, 0, "", token);
  ASSERT_TRUE(http.Start());

  NodeProcess p("rpc");
  // Created before Start so the token file can be written into it.
  std::filesystem::create_directories(p.data_dir());
  NodeOptions o = Shell("sleep 30");
  o.rpc_port = http.BoundPort();
  p.Start(o);
  // Wrong token: no result.
  { std::ofstream(p.data_dir() + "/rpc.token") << std::string(64, 'b') << "\n"; }
  EXPECT_FALSE(p.BlockCount());
  { std::ofstream(p.data_dir() + "/rpc.token") << token << "\n"; }
  // Three blocks mined after genesis give a count of 3.
  EXPECT_EQ(p.BlockCount(), std::optional<uint64_t>(3));
  EXPECT_EQ(p.BestBlockHash(), HashToHex(h.chain.Tip().header.GetHash()));
  // Rpc is empty on a JSON-RPC error, while RpcRaw still returns the body, which here holds an
  // "error" member.
  EXPECT_FALSE(p.Rpc("nosuchmethod"));
  auto raw = p.RpcRaw("nosuchmethod");
  ASSERT_TRUE(raw);
  EXPECT_NE(raw->find("\"error\""), std::string::npos);

  // The same token encrypted under a passphrase, written in binary so every byte of the blob is
  // kept.
  const Bytes blob = wallet_crypto::EncryptWallet(token, "pass phrase");
  {
    std::ofstream f(p.data_dir() + "/rpc.token", std::ios::binary);
    f.write(reinterpret_cast<const char*>(blob.data()), static_cast<std::streamsize>(blob.size()));
  }
  // Without the passphrase the encrypted file yields an empty token; after SetTokenPassphrase the
  // call succeeds again.
  EXPECT_EQ(p.ReadToken(), "");
  p.SetTokenPassphrase("pass phrase");
  EXPECT_EQ(p.BlockCount(), std::optional<uint64_t>(3));
  http.Stop();
}

}  // namespace
}  // namespace murn::kit
