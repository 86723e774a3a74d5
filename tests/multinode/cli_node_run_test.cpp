// murn-node as a user runs it: start-up to "Press Ctrl+C to stop.", the RPC
// answer with the token file's token, refusals that end the start with
// status 1, and a clean stop on every stop signal with live connections.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "core/address.h"
#include "core/hex.h"
#include "core/keys.h"
#include "kit/node_process.h"
#include "storage/leveldb_store.h"

namespace murn::kit {
namespace {

namespace fs = std::filesystem;

// Start-up is taken as finished once this line appears, so checks on the start-up output follow a
// wait for it.
constexpr char READY[] = "Press Ctrl+C to stop.";

// A file that cannot be opened gives an empty string, because the failed stream yields no
// characters.
std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A connected TCP socket to 127.0.0.1:port that sends nothing.
class IdleConnection {
 public:
  // connected_ is true only when both socket() and connect() succeed, so callers check connected()
  // first. Nothing is ever written, so the node holds a client connection that never sends a
  // request.
  explicit IdleConnection(uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // Only a socket that was created is closed, so a failed socket() closes nothing.
  ~IdleConnection() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool connected() const { return connected_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// A port held open by this process for the test's life.
class HeldPort {
 public:
  // The port comes from PickFreePort and is then bound here, so a node told to use it finds it
  // taken. port_ is set even when bind or listen fails, and ok() reports whether both succeeded.
  HeldPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    port_ = PickFreePort();
    a.sin_port = htons(port_);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
  }
  // The port stays taken until the object goes out of scope at the end of the test.
  ~HeldPort() { ::close(fd_); }
  uint16_t port() const { return port_; }
  bool ok() const { return ok_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  bool ok_ = false;
};

// Stop within the hang bound, with both closing lines and status 0.
void ExpectCleanStop(NodeProcess& node, int sig) {
  // The mark is taken before the signal, so the closing lines must come from this stop and not
  // from an earlier run whose output the same NodeProcess keeps. An ASSERT failure here returns
  // from this helper only, so the calling test carries on.
  const size_t from = node.LineCount();
  ASSERT_TRUE(node.Signal(sig));
  auto status = node.WaitExit(std::chrono::seconds(10));
  ASSERT_TRUE(status) << node.name() << " still running 10 s after signal " << sig << "\n" << node.Tail();
  EXPECT_TRUE(status->Clean()) << status->Describe() << "\n" << node.Tail();
  EXPECT_TRUE(node.HasLine("  Shutting down...", from)) << node.Tail();
  EXPECT_TRUE(node.HasLine("  Done.", from)) << node.Tail();
}

// A regtest node without mining answers RPC and keeps its token in a file readable by its owner
// only, inside a folder private to the owner. A restart replays the same genesis tip and keeps the
// token.
TEST(NodeRun, RegtestWithoutMiningServesRpcAndRestartsFromItsOwnChain) {
  NodeProcess a("a");
  a.Start();
  ASSERT_TRUE(a.WaitForLine(READY, std::chrono::seconds(60)));
  EXPECT_FALSE(a.HasLine("Mining identity"));  // unprompted
  ASSERT_TRUE(a.WaitReady());
  EXPECT_EQ(a.RpcRaw("getblockcount"), std::string("{\"jsonrpc\":\"2.0\",\"id\":1,\"result\":0,\"error\":null}"));
  const std::string token_path = a.data_dir() + "/rpc.token";
  EXPECT_EQ(ReadFile(token_path).size(), 65u);
  // Masking with perms::all compares only the permission bits, so any group or other bit fails the
  // check.
  EXPECT_EQ(fs::status(token_path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(a.data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);
  // The token is kept only in the file and never appears in the output.
  EXPECT_FALSE(a.HasLine("RPC token:"));
  EXPECT_TRUE(a.HasLine("  Initialized new chain from genesis"));
  // If the short line is missing, the wait is for the full line with "Mining active.", so a late
  // line must carry that tail.
  EXPECT_TRUE(a.HasLine("  [IBD complete] height=0.") || a.WaitForLine("  [IBD complete] height=0. Mining active."));
  // Both values are read before the stop so the restarted node can be compared with them.
  const std::string best = a.BestBlockHash();
  const std::string token = ReadFile(token_path);
  ExpectCleanStop(a, SIGINT);

  // Same ports at once, the stored chain replayed, the token kept.
  const size_t from = a.LineCount();
  // The restart uses the same data directory and ports. No "unavailable" line means the ports were
  // free again at once.
  a.Restart();
  ASSERT_TRUE(a.WaitForLine(READY, std::chrono::seconds(60), from));
  ASSERT_TRUE(a.WaitReady());
  EXPECT_FALSE(a.HasLine("Initialized new chain", from));
  EXPECT_FALSE(a.HasLine("unavailable", from)) << a.Tail();
  // A count of 0 with the same best hash, and no new-chain line, shows the stored genesis was
  // replayed and not made anew.
  EXPECT_EQ(a.BlockCount(), std::optional<uint64_t>(0));
  EXPECT_EQ(a.BestBlockHash(), best);
  EXPECT_EQ(ReadFile(token_path), token);
  ExpectCleanStop(a, SIGINT);
}

// The parameter is the signal number sent to both nodes.
class StopSignal : public testing::TestWithParam<int> {};

// Node a is stopped first while b is still connected to it and the idle RPC client still holds its
// socket, so each signal has to get past both open connections.
TEST_P(StopSignal, StopsCleanlyWhileMiningWithAnIdleRpcConnectionAndAConnectedPeer) {
  NodeProcess a("a");
  NodeOptions oa;
  oa.mine = true;
  oa.extra_args = {"--miner", PubKeyToAddress(DerivePublicKey(Bytes32{3}), false)};
  a.Start(oa);
  ASSERT_TRUE(a.WaitForLine(READY));
  // Waiting for height 1 makes sure mining is under way when the signal arrives.
  ASSERT_TRUE(a.WaitForHeight(1, std::chrono::seconds(60))) << a.Tail();
  NodeProcess b("b");
  NodeOptions ob;
  ob.connect = {a.p2p_address()};
  b.Start(ob);
  ASSERT_TRUE(b.WaitForLine(READY));
  EXPECT_TRUE(b.HasLine("  [OK] Connected to " + a.p2p_address())) << b.Tail();
  // The connection lives until the test ends, so it is still open through both stops.
  IdleConnection idle(a.rpc_port());
  ASSERT_TRUE(idle.connected());

  ExpectCleanStop(a, GetParam());
  ExpectCleanStop(b, GetParam());
}

INSTANTIATE_TEST_SUITE_P(EachSignal, StopSignal, testing::Values(SIGINT, SIGTERM, SIGHUP),
                         [](const testing::TestParamInfo<int>& info) {
                           // Gives each instance a name from its signal. Any other value would
                           // also be named "Hup", but only these three are listed.
                           return std::string(info.param == SIGINT ? "Int" : info.param == SIGTERM ? "Term" : "Hup");
                         });

TEST(NodeRun, MinerOverrideMinesAndAPeerFollowsToTheTip) {
  // A fixed test key's address receives the rewards, apart from the node's own signing key.
  const std::string payout = PubKeyToAddress(DerivePublicKey(Bytes32{2}), false);
  NodeProcess a("miner");
  NodeOptions oa;
  oa.mine = true;
  oa.extra_args = {"--miner", payout};
  a.Start(oa);
  ASSERT_TRUE(a.WaitForLine(READY));
  EXPECT_TRUE(a.HasLine("  Mining to:  " + payout + "  (--miner override)")) << a.Tail();
  EXPECT_TRUE(a.HasLine("  [Mining started]")) << a.Tail();
  // No key file: the new signing key is written in the plain form before
  // mining starts, without a question.
  const std::string key_path = a.data_dir() + "/miner.key";
  // With no key file present, the node writes a new one before mining, readable and writable by
  // its owner only.
  EXPECT_EQ(fs::status(key_path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  {
    // The file holds three lines: the private key in hex, the public key in hex and the address.
    // The block derives the last two from the first and checks that all three agree.
    std::istringstream lines(ReadFile(key_path));
    std::string priv, pub, address;
    std::getline(lines, priv);
    std::getline(lines, pub);
    std::getline(lines, address);
    auto key = TryParseHash(priv);
    ASSERT_TRUE(key) << priv;
    const Bytes33 derived = DerivePublicKey(*key);
    EXPECT_EQ(pub, BytesToHex(derived.data(), derived.size()));
    EXPECT_EQ(address, PubKeyToAddress(derived, false));
    EXPECT_TRUE(a.HasLine("  Signing key: " + address + "  (saved, plaintext; the rewards go to --miner)")) << a.Tail();
  }
  ASSERT_TRUE(a.WaitForHeight(3, std::chrono::seconds(60))) << a.Tail();

  NodeProcess b("follower");
  NodeOptions ob;
  ob.connect = {a.p2p_address()};
  b.Start(ob);
  ASSERT_TRUE(b.WaitForLine(READY));
  // a keeps mining, so its count can pass 3. The target is read once and b must reach at least
  // that height.
  const uint64_t target = *a.BlockCount();
  ASSERT_TRUE(b.WaitForHeight(target, std::chrono::seconds(60))) << b.Tail();
  // The height as a one-element JSON array, the parameter form getblockhash takes here.
  const std::string at = "[" + std::to_string(target) + "]";
  // An equal hash at the target shows that b took a's chain rather than keeping one of its own.
  EXPECT_EQ(b.Rpc("getblockhash", at), a.Rpc("getblockhash", at));
  // The stop interrupts mining under way.
  ExpectCleanStop(a, SIGINT);
  ExpectCleanStop(b, SIGTERM);

  // The mined chain comes back from the miner's own stores.
  const size_t from = a.LineCount();
  NodeOptions again;  // same data directory and ports, no mining
  a.Restart(again);
  ASSERT_TRUE(a.WaitForLine(READY, std::chrono::seconds(60), from));
  EXPECT_TRUE(a.HasLine("  Chain replayed from disk: height=", from)) << a.Tail();
  EXPECT_FALSE(a.HasLine("Initialized new chain", from));
  ASSERT_TRUE(a.WaitReady());
  // EXPECT_GE, because a may have mined past the target before it was stopped.
  EXPECT_GE(a.BlockCount().value_or(0), target);
  b.Restart();
  ASSERT_TRUE(b.WaitReady());
  // After both restarts, the hashes still agree at the target height.
  EXPECT_EQ(a.Rpc("getblockhash", at), b.Rpc("getblockhash", at));
  ExpectCleanStop(a, SIGINT);
  ExpectCleanStop(b, SIGINT);
}

TEST(NodeRun, TestAndMainNetworksShowTheirSettingsAndDialOnlyTheirConnectPeer) {
  // A port with nothing listening, so the dial to it fails on purpose and shows that only this
  // peer was tried.
  const std::string nobody = "127.0.0.1:" + std::to_string(PickFreePort());
  struct Case {
    std::string flag, name, staking;
  };
  // Only testnet prints a staking line. The empty string for mainnet means no such line may
  // appear.
  for (const Case& c : {Case{"--testnet", "Murn Testnet", "  Staking activates at: 10000 MURN (config)"},
                        Case{"", "Murn Mainnet", ""}}) {
    NodeProcess n(c.flag.empty() ? "main" : "test");
    NodeOptions o;
    o.network = c.flag;
    o.connect = {nobody};
    n.Start(o);
    ASSERT_TRUE(n.WaitForLine(READY)) << c.name;
    EXPECT_TRUE(n.HasLine("  Network:    " + c.name));
    EXPECT_TRUE(n.HasLine("  Mining:     disabled"));
    // Comparing HasLine with !empty() checks both ways: the line appears on testnet and is absent
    // on mainnet.
    EXPECT_EQ(n.HasLine("Staking activates at"), !c.staking.empty());
    if (!c.staking.empty()) {
      EXPECT_TRUE(n.HasLine(c.staking));
    }
    EXPECT_TRUE(n.HasLine("  [ERR] Could not connect to " + nobody)) << n.Tail();
    // No seed is dialled when --connect names a peer.
    EXPECT_FALSE(n.HasLine("Connected to seed"));
    ExpectCleanStop(n, SIGTERM);
  }
}

TEST(NodeRun, StopDuringStartUpStillEndsCleanly) {
  NodeProcess a("a");
  a.Start();
  // The banner's version line comes early, so SIGTERM lands before READY while start-up is still
  // running.
  ASSERT_TRUE(a.WaitForLine("v2.5.52"));
  ASSERT_TRUE(a.Signal(SIGTERM));
  // The bound is 30 s rather than the 10 s used elsewhere, to leave room for start-up work the
  // signal interrupts.
  auto status = a.WaitExit(std::chrono::seconds(30));
  ASSERT_TRUE(status) << a.Tail();
  EXPECT_TRUE(status->Clean()) << status->Describe() << "\n" << a.Tail();
  EXPECT_TRUE(a.HasLine("  Done.")) << a.Tail();
}

TEST(NodeRun, TakenRpcPortOnlyWarns) {
  HeldPort held;
  ASSERT_TRUE(held.ok());
  NodeProcess a("a");
  NodeOptions o;
  o.rpc_port = held.port();
  // Mistyped options are named on standard error, and the node runs on.
  o.extra_args = {"--rpc-port", "--p2pport"};
  a.Start(o);
  ASSERT_TRUE(a.WaitForLine("[WARN] Could not bind RPC port " + std::to_string(held.port()) +
                            " \u2014 wallet won't connect"));
  ASSERT_TRUE(a.WaitForLine(READY));
  // Once before anything else and once under the summary.
  const size_t ready = *a.WaitForLine(READY);
  for (const std::string warning : {"  [WARN] Unknown option ignored: --rpc-port",
                                    "  [WARN] Option --p2pport needs a value; ignored"}) {
    ASSERT_TRUE(a.WaitForLine(warning, std::chrono::seconds(10), ready)) << warning;
    size_t on_stderr = 0;
    // A bool adds as 0 or 1, so only lines on standard error with exactly this text are counted.
    for (const auto& line : a.Lines()) on_stderr += line.is_stderr && line.text == warning;
    // Two copies are expected: one before the summary and one after READY.
    EXPECT_EQ(on_stderr, 2u) << warning << "\n" << a.Tail();
  }
  ExpectCleanStop(a, SIGINT);
}

// Each block starts a node that must give up with status 1, and some also check that nothing was
// changed on disk.
TEST(NodeRun, RefusedStartsEndWithStatusOne) {
  // Mining on regtest asks for an identity; no input ends the wizard.
  {
    NodeProcess a("wizard");
    NodeOptions o;
    o.mine = true;
    // Mining without --miner starts the identity wizard. With no input it cannot finish, so the
    // start ends.
    a.Start(o);
    auto status = a.WaitExit(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1) << a.Tail();
    EXPECT_TRUE(a.HasLine("[setup] Mining identity setup failed. Exiting.")) << a.Tail();
  }
  // A second node on a data directory in use, its wizard answered: it stops
  // before the wizard, and the running node's key stays as it was.
  {
    NodeProcess a("first");
    fs::create_directories(a.data_dir());
    const Bytes32 priv{9};
    const Bytes33 pub = DerivePublicKey(priv);
    const std::string key_path = a.data_dir() + "/miner.key";
    {
      std::ofstream f(key_path, std::ios::binary);
      f << BytesToHex(priv.data(), priv.size()) << "\n" << BytesToHex(pub.data(), pub.size()) << "\n"
        << PubKeyToAddress(pub, false) << "\n";
    }
    const std::string key_before = ReadFile(key_path);
    a.Start();
    ASSERT_TRUE(a.WaitForLine(READY));
    const std::string token_before = ReadFile(a.data_dir() + "/rpc.token");
    // The second node shares the first node's data directory while the first one is still running.
    NodeProcess second("second", a.data_dir());
    NodeOptions o;
    o.mine = true;
    o.stdin_pipe = true;
    second.Start(o);
    // A full set of answers for the wizard. The test expects it never to be read, because the
    // in-use check comes first.
    second.WriteStdin("4\ny\ny\nsecond pass\nsecond pass\n");
    auto status = second.WaitExit(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1) << second.Tail();
    const auto lines = second.Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().is_stderr);
    // The FATAL line is the last line and on standard error, so nothing was printed after the
    // refusal.
    EXPECT_EQ(lines.back().text, "  [FATAL] Data directory " + a.data_dir() + " is in use by another murn-node")
        << second.Tail();
    EXPECT_FALSE(second.HasLine("Mining identity setup")) << second.Tail();
    EXPECT_EQ(ReadFile(key_path), key_before);
    EXPECT_EQ(ReadFile(a.data_dir() + "/rpc.token"), token_before);
    // The first node still answers after the second one's attempt.
    EXPECT_TRUE(a.WaitReady());
    ExpectCleanStop(a, SIGINT);
  }
  // Values refused before anything is created: an --miner address that does
  // not decode, and --connect ports that do not read whole.
  const std::vector<std::pair<std::vector<std::string>, std::string>> refused = {
      {{"--mine", "--miner", "notanaddress"}, "  [ERR] Invalid --miner address: notanaddress"},
      {{"--connect", "127.0.0.1:12x"}, "  [ERR] Invalid value for --connect: 127.0.0.1:12x"},
      {{"--connect", "127.0.0.1:99999"}, "  [ERR] Invalid value for --connect: 127.0.0.1:99999"},
  };
  // Each refused value gives exactly one line on standard error and status 1, and the data
  // directory is never created.
  for (const auto& [args, line] : refused) {
    kit::ScratchDir dir("refused");
    NodeProcess a("refused", dir.path() + "/never");
    NodeOptions o;
    o.extra_args = args;
    a.Start(o);
    auto status = a.WaitExit(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1) << line;
    const auto lines = a.Lines();
    ASSERT_EQ(lines.size(), 1u) << a.Tail();
    EXPECT_TRUE(lines[0].is_stderr);
    EXPECT_EQ(lines[0].text, line);
    EXPECT_FALSE(fs::exists(dir.path() + "/never")) << line;
  }
  // A pool key whose lines do not belong together, after the node started.
  {
    NodeProcess a("pool");
    fs::create_directories(a.data_dir());
    // The public key and address come from another key than the private line, so the three lines
    // do not match.
    const Bytes33 other = DerivePublicKey(Bytes32{6});
    {
      std::ofstream f(a.data_dir() + "/pool.key");
      f << std::string(64, '5') << "\n" << BytesToHex(other.data(), other.size()) << "\n"
        << PubKeyToAddress(other, false) << "\n";
    }
    a.Start();
    auto status = a.WaitExit(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1) << a.Tail();
    EXPECT_TRUE(a.HasLine("  [FATAL] pool.key is malformed or does not match its private key")) << a.Tail();
    // The RPC server was already listening, which shows the key check runs later in start-up than
    // the value checks above.
    EXPECT_TRUE(a.HasLine("[OK] RPC server listening")) << a.Tail();
  }
  // A data directory that cannot be made.
  {
    kit::ScratchDir dir("blocked");
    { std::ofstream(dir / "file") << "x"; }
    // One part of the path is a regular file, so the data directory below it cannot be made.
    NodeProcess a("blocked", dir / "file/data");
    a.Start();
    auto status = a.WaitExit(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1) << a.Tail();
    EXPECT_TRUE(a.HasLine("  [FATAL] Node init failed: ")) << a.Tail();
  }
  // A refused option value creates nothing.
  {
    kit::ScratchDir dir("refused");
    NodeProcess a("refused", dir.path() + "/never");
    NodeOptions o;
    // A negative supply is refused before anything is written, like the values in the loop above.
    o.extra_args = {"--staking-supply", "-5"};
    a.Start(o);
    auto status = a.WaitExit(std::chrono::seconds(30));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 1);
    EXPECT_TRUE(a.HasLine("  [ERR] Invalid value for --staking-supply: -5")) << a.Tail();
    EXPECT_FALSE(fs::exists(dir.path() + "/never"));
  }
}

TEST(NodeRun, HelpAndWalletEndBeforeAnyNode) {
  kit::ScratchDir dir("early");
  NodeProcess help("help", dir / "help");
  NodeOptions o;
  o.raw_command = true;
  o.binary = NodeBinaryPath();
  // The bad --rpcport value after --help must not turn the clean exit into a refusal.
  o.extra_args = {"--help", "--rpcport", "abc"};
  help.Start(o);
  auto status = help.WaitExit(std::chrono::seconds(30));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->Clean()) << help.Tail();
  EXPECT_TRUE(help.HasLine("Usage: murn-node [options]"));
  // The usage text's 16 lines, its blank ones included, then the "Also:" block.
  const auto help_lines = help.Lines();
  ASSERT_GT(help_lines.size(), 17u) << help.Tail();
  EXPECT_EQ(help_lines[16].text, "Also:") << help.Tail();
  EXPECT_TRUE(help.HasLine("    murn-node --regtest --nomine --datadir ./murn-data-b")) << help.Tail();

  // --version prints the banner's version and starts nothing.
  NodeProcess version("version", dir / "version");
  // o is reused with new arguments, and the named data directory must still not be created by
  // --version.
  o.extra_args = {"--datadir", dir / "version", "--version"};
  version.Start(o);
  status = version.WaitExit(std::chrono::seconds(30));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->Clean()) << version.Tail();
  ASSERT_EQ(version.LineCount(), 1u) << version.Tail();
  EXPECT_EQ(version.Lines()[0].text, "murn-node v2.5.52");
  EXPECT_FALSE(fs::exists(dir / "version"));

  // The wallet manager on the named file; with no input it ends at once.
  const std::string wallet = dir / "w.murn";
  NodeProcess w("wallet", dir / "wallet");
  // The wallet manager also ignores the bad --rpcport value: no refusal line and a clean exit.
  o.extra_args = {"--wallet", wallet, "--rpcport", "abc"};
  w.Start(o);
  status = w.WaitExit(std::chrono::seconds(30));
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->Clean()) << w.Tail();
  EXPECT_TRUE(w.HasLine("  Wallet: " + wallet)) << w.Tail();
  EXPECT_FALSE(w.HasLine("Invalid value"));
  // The wallet path creates no node data directory.
  EXPECT_FALSE(fs::exists(dir / "wallet"));
}

TEST(NodeRun, UnreadableStoredTipIsFatal) {
  NodeProcess a("a");
  a.Start();
  ASSERT_TRUE(a.WaitForLine(READY));
  ExpectCleanStop(a, SIGINT);
  {
    // The store is scoped so it closes and releases its LevelDB lock before the node reopens the
    // index.
    db::LevelDBStore index(a.data_dir() + "/db/index");
    ASSERT_TRUE(index.Put("chain:tip", "not a hash"));
  }
  // The mark keeps the first run's clean output out of the FATAL check.
  const size_t from = a.LineCount();
  a.Restart();
  auto status = a.WaitExit(std::chrono::seconds(30));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 1) << a.Tail();
  EXPECT_TRUE(a.HasLine("  [FATAL] Stored chain tip is unreadable", from)) << a.Tail();
}

// The miner key's prompts, reached with --miner so the wizard is skipped,
// or after the wizard resumed the saved key.
class MinerKeyPrompt : public testing::Test {
 protected:
  // with_miner false leaves out --miner, so the mining identity wizard runs first.
  void StartMiningWithInputPipe(NodeProcess& node, bool with_miner = true) {
    NodeOptions o;
    o.mine = true;
    o.stdin_pipe = true;
    if (with_miner) o.extra_args = {"--miner", miner_};
    node.Start(o);
  }
  // A fixed test key's address, passed as --miner by default.
  const std::string miner_ = PubKeyToAddress(DerivePublicKey(Bytes32{1}), false);
};

TEST_F(MinerKeyPrompt, PlainKeyEncryptedOnRequestThenUnlockedOnTheNextStart) {
  NodeProcess a("a");
  fs::create_directories(a.data_dir());
  const Bytes32 priv{4};
  const Bytes33 pub = DerivePublicKey(priv);
  const std::string address = PubKeyToAddress(pub, false);
  const std::string key_path = a.data_dir() + "/miner.key";
  {
    std::ofstream f(key_path, std::ios::binary);
    f << BytesToHex(priv.data(), priv.size()) << "\n" << BytesToHex(pub.data(), pub.size()) << "\n" << address << "\n";
  }
  // The wizard resumes the plain key; start-up then offers to encrypt it.
  StartMiningWithInputPipe(a, false);
  // The input answers the wizard and the encryption offer, then gives the passphrase and its
  // repeat.
  a.WriteStdin("1\nY\nkey pass\nkey pass\n");
  ASSERT_TRUE(a.WaitForLine(READY)) << a.Tail();
  EXPECT_TRUE(a.HasLine("  Miner key:  " + address + "  (loaded, plaintext)")) << a.Tail();
  EXPECT_TRUE(a.HasLine("  Encrypted and saved.")) << a.Tail();
  // The encrypted form has a fixed size here, unlike the plain three-line file written above.
  EXPECT_EQ(ReadFile(key_path).size(), 227u);
  EXPECT_EQ(fs::status(key_path).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_TRUE(a.WaitForHeight(1)) << a.Tail();
  ExpectCleanStop(a, SIGINT);

  const size_t from = a.LineCount();
  // This time with --miner, so the wizard is skipped and only the passphrase is asked for.
  StartMiningWithInputPipe(a);
  a.WriteStdin("key pass\n");
  ASSERT_TRUE(a.WaitForLine(READY, std::chrono::seconds(60), from)) << a.Tail();
  EXPECT_TRUE(a.HasLine("  Miner key:  " + address + "  (encrypted, unlocked)", from)) << a.Tail();
  ExpectCleanStop(a, SIGINT);
}

// With --miner the node's own key only signs: neither a new one nor a plain
// one raises a question, whether standard input is closed or open and silent.
TEST_F(MinerKeyPrompt, MinerOverrideStartsMiningWithoutAQuestion) {
  // Standard input is either closed or an open pipe nobody writes to. Either way, no prompt may
  // block the start.
  for (const bool input_open : {false, true}) {
    NodeProcess a(input_open ? "open" : "closed");
    // Both starts use one node: the first writes a new key, and the second loads that same key in
    // plain form.
    for (const bool fresh : {true, false}) {
      NodeOptions o;
      o.mine = true;
      o.stdin_pipe = input_open;  // a pipe nobody writes to
      o.extra_args = {"--miner", miner_};
      const size_t from = a.LineCount();
      a.Start(o);
      ASSERT_TRUE(a.WaitForLine("  [Mining started]", std::chrono::seconds(60), from)) << a.Tail();
      EXPECT_TRUE(a.HasLine(fresh ? "(saved, plaintext; the rewards go to --miner)" : "(loaded, plaintext)", from))
          << a.Tail();
      // None of the prompt texts may appear in this start's output.
      for (const char* question : {"passphrase", "[y/n]", "Passphrase"}) EXPECT_FALSE(a.HasLine(question, from)) << a.Tail();
      ExpectCleanStop(a, SIGINT);
    }
  }
}

TEST_F(MinerKeyPrompt, StopWhileBlockedAtThePromptEndsWithZero) {
  NodeProcess a("a");
  // An encrypted key: any blob-like bytes ask for the passphrase first.
  fs::create_directories(a.data_dir());
  { std::ofstream(a.data_dir() + "/miner.key", std::ios::binary) << std::string(80, '\x01'); }
  StartMiningWithInputPipe(a);
  // The prompt has no line end: it follows the token file's line.
  ASSERT_TRUE(a.WaitForLine("Token file:"));
  // Gives the node time to block reading the passphrase after the token line, so the signal
  // arrives during that read.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  ASSERT_TRUE(a.Signal(SIGINT));
  auto status = a.WaitExit(std::chrono::seconds(10));
  ASSERT_TRUE(status) << a.Tail();
  EXPECT_TRUE(status->Clean()) << status->Describe() << "\n" << a.Tail();
  // The signal must not be taken as a wrong answer to the prompt.
  EXPECT_FALSE(a.HasLine("Wrong passphrase")) << a.Tail();
}

TEST_F(MinerKeyPrompt, WrongPassphraseEndsWithOne) {
  NodeProcess a("a");
  fs::create_directories(a.data_dir());
  { std::ofstream(a.data_dir() + "/miner.key", std::ios::binary) << std::string(80, '\x01'); }
  StartMiningWithInputPipe(a);
  // The test expects this passphrase to be refused for these bytes, so the start ends with status
  // 1.
  a.WriteStdin("wrong\n");
  auto status = a.WaitExit(std::chrono::seconds(30));
  ASSERT_TRUE(status) << a.Tail();
  EXPECT_EQ(status->code, 1) << a.Tail();
  EXPECT_TRUE(a.HasLine("  Wrong passphrase or corrupted miner.key.")) << a.Tail();
}

}  // namespace
}  // namespace murn::kit
