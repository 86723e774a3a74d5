/*
 * Drives MainLoop one Pass at a time over a started regression-test node, and checks what it
 * prints and when the node and its peer server count as synced. Initial download ends on the third
 * pass on regtest. A status line is printed when the height changes or on every tenth pass. A
 * departed peer's claimed height stops holding the download open. The file also checks the exact
 * status-line text under a fixed UTC zone, how LoadWalletKey reports each kind of wallet.key, and
 * how KeepAlive dials and redials its entries. Count and WaitFor support all of these tests.
 */
#include "chain/chain_test_access.h"
#include "cli/main_loop.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <thread>

#include "cli/endorsements.h"
#include "cli/keep_alive.h"
#include "cli/status_line.h"
#include "core/compat_socket.h"
#include "loop_kit.h"
#include "net/node_server.h"
#include "net/node_server_test_access.h"
#include "node/murn_node_test_access.h"

namespace murn::cli {
namespace {

using looptest::LoopNode;

// Counts occurrences that may overlap, because each search resumes one character after the last
// match, so "aaa" holds "aa" twice.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Polls every 10 ms and returns false once the bound (10 s by default) has passed. pred is always
// evaluated at least once, even when the bound is zero.
template <typename Pred>
bool WaitFor(Pred pred, std::chrono::milliseconds bound = std::chrono::milliseconds(10'000)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Every status line starts its height field with this bold escape, so counting it counts status
// lines.
const char kStatusMark[] = "height=\033[1m";

// The first two passes leave both the node and its peer server unsynced, and the third marks both.
// The fourth pass shows that the completion line is printed only once.
TEST(MainLoop, RegtestCompletesInitialDownloadOnThirdPass) {
  LoopNode t;
  MainLoop loop(t.n(), t.Context(false));
  loop.Pass();
  loop.Pass();
  EXPECT_FALSE(t.n().IsSynced());
  EXPECT_FALSE(t.n().PeerServer()->IsSynced());
  loop.Pass();
  EXPECT_TRUE(t.n().IsSynced());
  EXPECT_TRUE(t.n().PeerServer()->IsSynced());
  EXPECT_EQ(Count(t.out.str(), "  [IBD complete] height=0. Mining active.\n"), 1u);
  loop.Pass();
  EXPECT_EQ(Count(t.out.str(), "[IBD complete]"), 1u);
}

// Pass 1 sees the same height 0 as at the start and prints nothing. Mining one block makes pass 2
// print. Passes 3 to 9 stay silent, and pass 10 prints on the tenth-pass rule. Two more blocks
// make the next pass print height 3.
TEST(MainLoop, StatusLineOnHeightChangeAndEveryTenthPass) {
  LoopNode t;
  MainLoop loop(t.n(), t.Context(false));
  loop.Pass();  // height 0, as before the first pass
  EXPECT_EQ(Count(t.out.str(), kStatusMark), 0u);
  t.Empty();
  loop.Pass();
  EXPECT_EQ(Count(t.out.str(), kStatusMark), 1u);
  // i numbers the passes, so after this loop the next pass is the tenth.
  for (int i = 3; i <= 9; ++i) loop.Pass();
  EXPECT_EQ(Count(t.out.str(), kStatusMark), 1u);
  loop.Pass();  // the tenth
  EXPECT_EQ(Count(t.out.str(), kStatusMark), 2u);
  t.Empty();
  t.Empty();
  loop.Pass();
  EXPECT_EQ(Count(t.out.str(), kStatusMark), 3u);
  EXPECT_NE(t.out.str().find("height=\033[1m3\033[0m"), std::string::npos);
}

// A chain that already holds one block differs from the starting height 0, so the very first pass
// prints a status line.
TEST(MainLoop, FirstPassPrintsStatusOnNonEmptyChain) {
  LoopNode t;
  t.Empty();
  MainLoop loop(t.n(), t.Context(false));
  loop.Pass();
  EXPECT_EQ(Count(t.out.str(), kStatusMark), 1u);
}

// Peers in the node's table that no peer loop reads: their heights and open
// flags are set by hand.
std::shared_ptr<net::Connection> FakePeer(net::NodeServer& server, const std::string& id, uint64_t height) {
  // Listens on an ephemeral port with a backlog of 1, so the Connection gets a real descriptor and
  // port. The peer height is written directly, and the connection is inserted through test access,
  // so no peer loop ever updates it.
  const int fd = compat::ListenTcp("127.0.0.1", 0, 1);
  auto conn = std::make_shared<net::Connection>(fd, "127.0.0.1", compat::BoundPort(fd), false);
  conn->peer_height_ = height;
  net::NodeServerTestAccess(server).InsertPeer(id, conn);
  return conn;
}

// Clearing regtest applies the peer-height rule for download. Peer b claims 2^63, far above the
// local height of 2, and keeps the node unsynced for eight passes. Once b is marked disconnected,
// peer a's height of 2 matches the chain, and the node syncs within three passes.
TEST(MainLoop, DepartedPeerHeightStopsCounting) {
  LoopNode t;
  t.Empty();
  t.Empty();
  MainLoopContext ctx = t.Context(false);
  ctx.regtest = false;
  MainLoop loop(t.n(), ctx);
  FakePeer(*t.n().PeerServer(), "a", 2);
  auto liar = FakePeer(*t.n().PeerServer(), "b", uint64_t{1} << 63);
  for (int i = 0; i < 8; ++i) loop.Pass();
  EXPECT_FALSE(t.n().IsSynced());
  liar->connected_ = false;  // gone, though its loop has not removed it yet
  for (int i = 0; i < 3; ++i) loop.Pass();
  EXPECT_TRUE(t.n().IsSynced());
  EXPECT_NE(t.out.str().find("  [IBD complete] height=2. Mining active.\n"), std::string::npos);
}

// The stopper thread sets stop once the node is synced, or after WaitFor's 10 s bound. The 5 ms
// interval keeps the passes quick, and RunMainLoop must then return 0.
TEST(MainLoop, RunReturnsOnStopRequest) {
  LoopNode t;
  std::atomic<bool> stop{false};
  MainLoopContext ctx = t.Context(false);
  ctx.stop = &stop;
  ctx.pass_interval = std::chrono::milliseconds(5);
  std::thread stopper([&] {
    WaitFor([&] { return t.n().IsSynced(); });
    stop = true;
  });
  EXPECT_EQ(RunMainLoop(t.n(), ctx), 0);
  stopper.join();
  EXPECT_TRUE(t.n().IsSynced());
}

// Forces TZ to UTC so that the fixed time point formats as [07:08:09] whatever zone the machine
// uses. The previous TZ is saved so that TearDown can restore it.
class StatusLine : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) old_tz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
    node_.Build();
  }
  // Restores the saved zone, or removes TZ if there was none. tzset is called again so that later
  // tests in the process see the original zone.
  void TearDown() override {
    if (had_tz_)
      setenv("TZ", old_tz_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  // 2026-03-01 07:08:09 UTC.
  const std::chrono::system_clock::time_point when_ = std::chrono::system_clock::from_time_t(1772348889);
  kit::ScratchDir dir_{"murn-status"};
  kit::TestNode node_{dir_.path()};
  bool had_tz_ = false;
  std::string old_tz_;
};

// The tip height is fixed at 3, and each case sets the synced flag and the issued supply.
// 570,776,253 base units print as 5.71, so the display rounds to two decimals. When mining, a
// synced node adds [mining] in green and an unsynced one adds [syncing] in grey. Without mining,
// neither tag appears.
TEST_F(StatusLine, ExactText) {
  MurnNode& n = node_.node();
  ChainTestAccess(n.Chain()).SetTipHeight(3);
  ChainTestAccess(n.Chain()).SetIssuedSupply(570'776'253);
  MurnNodeTestAccess(n).SetSynced(true);
  struct Case {
    bool mining;
    bool synced;
    uint64_t supply;
    std::string tail;
  };
  const std::vector<Case> cases = {
      {true, true, 570'776'253, "5.71 MURN\033[0m  mempool=0  phase=bootstrap\033[32m  [mining]\033[0m  peers=0\n"},
      {true, false, 570'776'253, "5.71 MURN\033[0m  mempool=0  phase=bootstrap\033[90m  [syncing]\033[0m  peers=0\n"},
      {false, true, 570'776'253, "5.71 MURN\033[0m  mempool=0  phase=bootstrap  peers=0\n"},
      // The regression-test network's activation supply, 100 coins.
      {false, true, 10'000'000'000, "100.00 MURN\033[0m  mempool=0  phase=\033[36mstandard\033[0m  peers=0\n"},
  };
  for (const Case& c : cases) {
    MurnNodeTestAccess(n).SetSynced(c.synced);
    ChainTestAccess(n.Chain()).SetIssuedSupply(c.supply);
    std::ostringstream out;
    PrintStatus(n, "unused", c.mining, out, when_);
    // The expected line starts with the grey time stamp and the bold height, and each case
    // supplies the rest of the line.
    EXPECT_EQ(out.str(), "\033[90m[07:08:09] \033[0mheight=\033[1m3\033[0m  supply=\033[38;5;220m" + c.tail);
  }
}

// Shows that PrintStatus leaves std::cout in fixed notation with two decimals: 1.0/3 printed right
// after the status line comes out as 0.33.
TEST_F(StatusLine, LeavesConsoleInFixedTwoDecimals) {
  kit::ConsoleCapture cap;
  PrintStatus(node_.node(), "", false);
  std::cout << 1.0 / 3;
  EXPECT_NE(cap.Out().find("  peers=0\n0.33"), std::string::npos);
}

// The "got N" count is the length of the first line after trailing blanks are trimmed. For
// example, the binary case's \0 and \xff give 2, and the 5000-character line loses its "  \r". A
// 64-character line that holds a non-hex digit still reports 64. Key 5 must load back exactly,
// from lower case or upper case.
TEST(WalletKey, LoaderLines) {
  const RealKeyPair k = looptest::Key(5);
  const std::string hex = BytesToHex(k.privkey.data(), k.privkey.size());
  std::string upper = hex;
  // The cast to unsigned char keeps toupper defined for bytes above 0x7f.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    const char* what;
    std::optional<std::string> content;  // none: no file
    std::string line;
    bool loaded;
  };
  const std::vector<Case> cases = {
      {"no file", std::nullopt, "", false},
      {"63 digits", hex.substr(0, 63) + "\n", "  [validator] wallet.key found but invalid (expected 64 hex chars, got 63)\n",
       false},
      {"empty", "", "  [validator] wallet.key found but invalid (expected 64 hex chars, got 0)\n", false},
      {"not hex", std::string(63, 'a') + "g\n",
       "  [validator] wallet.key found but invalid (expected 64 hex chars, got 64)\n", false},
      {"zero key", std::string(64, '0') + "\n", "  [validator] wallet.key found but invalid (not a valid private key)\n",
       false},
      {"CRLF and blanks", hex + " \t\r\n", "  [validator] Loaded wallet.key for endorsement signing\n", true},
      {"upper case, more lines", upper + "\nsecond line\n", "  [validator] Loaded wallet.key for endorsement signing\n",
       true},
      {"binary", std::string("\0\xff\n", 3), "  [validator] wallet.key found but invalid (expected 64 hex chars, got 2)\n",
       false},
      {"long line", std::string(5000, 'a') + "  \r\n", "  [validator] wallet.key found but invalid (expected 64 hex chars, got 5000)\n",
       false},
      {"key and blanks past the kept prefix", hex + std::string(3000, ' ') + "\n",
       "  [validator] Loaded wallet.key for endorsement signing\n", true},
  };
  for (const Case& c : cases) {
    kit::ScratchDir dir("murn-wkey");
    const std::string path = dir / "wallet.key";
    // When content is nullopt, no file is written, and the expected message then names the missing
    // path in grey.
    if (c.content) std::ofstream(path, std::ios::binary) << *c.content;
    std::ostringstream out;
    std::optional<EndorserKey> key = LoadWalletKey(path, out);
    const std::string want = c.content ? c.line
                                       : "\033[90m  [validator] No wallet.key found at " + path +
                                             " — only miner.key will endorse\033[0m\n";
    EXPECT_EQ(out.str(), want) << c.what;
    ASSERT_EQ(key.has_value(), c.loaded) << c.what;
    if (key) {
      EXPECT_EQ(key->privkey, k.privkey) << c.what;
      EXPECT_EQ(key->pubkey_hex, looptest::PubHex(k)) << c.what;
    }
  }
}

// /dev/zero never ends, yet the loader returns and reports 1048576 characters, so it reads only a
// bounded amount.
TEST(WalletKey, EndlessFileIsNotReadToTheEnd) {
  std::ostringstream out;
  EXPECT_FALSE(LoadWalletKey("/dev/zero", out).has_value());
  EXPECT_EQ(out.str(), "  [validator] wallet.key found but invalid (expected 64 hex chars, got 1048576)\n");
}

// Two passes with mining on report the 63-digit wallet.key only once, so the keys are not reloaded
// on the later pass.
TEST(MainLoop, LoadsEndorserKeysOnFirstPass) {
  LoopNode t;
  std::ofstream(t.dir / "wallet.key") << std::string(63, 'a') << "\n";
  MainLoop loop(t.n(), t.Context(true));
  loop.Pass();
  loop.Pass();
  EXPECT_EQ(Count(t.out.str(), "got 63)\n"), 1u);
}

// Two servers on ephemeral ports share one network value. A 1 s connect timeout keeps failed dials
// short. TearDown stops the dialer before the target.
class KeepAliveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(target_.Start());
    ASSERT_TRUE(dialer_.Start());
  }
  void TearDown() override {
    dialer_.Stop();
    target_.Stop();
  }
  bool OpenIn(net::NodeServer& server, const std::string& id) { return server.IsPeerOpen(id); }
  static net::NodeServer::Settings QuickDials() {
    net::NodeServer::Settings s;
    s.connect_timeout_ms = 1'000;
    return s;
  }
  net::NodeServer target_{0, 0x11223344, nullptr, nullptr, QuickDials()};
  net::NodeServer dialer_{0, 0x11223344, nullptr, nullptr, QuickDials()};
};

// An entry without a port is dialled on the port given to KeepAlive. Join waits for the dial to
// finish. While the peer stays open, later passes start no new dial, so exactly one dial is
// counted.
TEST_F(KeepAliveTest, DialsEntryWithoutPortOnDefaultPortOnce) {
  const uint16_t port = target_.ListeningPort();
  const std::string id = "127.0.0.1:" + std::to_string(port);
  KeepAlive keep({"127.0.0.1"}, port);
  keep.Pass(&dialer_);
  ASSERT_TRUE(WaitFor([&] { return OpenIn(dialer_, id); }));
  keep.Join();
  keep.Pass(&dialer_);
  keep.Pass(&dialer_);
  EXPECT_EQ(keep.dials_started(), 1u);
}

TEST_F(KeepAliveTest, RedialsAfterTheConnectionDrops) {
  const uint16_t port = target_.ListeningPort();
  const std::string id = "127.0.0.1:" + std::to_string(port);
  // The first entry still reaches the target despite the text after its port. An entry with a port
  // above 65535 is never dialled. After the target stops and the peer closes, one more pass
  // redials, which brings the count to two.
  KeepAlive keep({"127.0.0.1:" + std::to_string(port) + "junk", "127.0.0.1:70000"}, 1);
  keep.Pass(&dialer_);
  ASSERT_TRUE(WaitFor([&] { return OpenIn(dialer_, id); }));
  keep.Join();
  target_.Stop();
  ASSERT_TRUE(WaitFor([&] { return !OpenIn(dialer_, id); }));
  keep.Pass(&dialer_);
  keep.Join();
  // The entry past 65535 is never dialled.
  EXPECT_EQ(keep.dials_started(), 2u);
}

}  // namespace
}  // namespace murn::cli
