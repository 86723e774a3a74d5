// Inbound slots under idle, trickling and silent peers: the handshake
// deadline, the cap per remote address, eviction when every slot is taken
// and the ping time-out; and the bound on refusal lines per peer.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "core/compat_socket.h"
#include "net/node_server_test_access.h"
#include "kit/keys.h"
#include "kit/spends.h"
#include "peer_kit.h"

namespace murn::net {
namespace {

using namespace peertest;

std::string Addr(int i) { return "127.0.0." + std::to_string(i); }

TEST(InboundSlots, HandshakeDeadlineClosesIdleAndTricklingPeers) {
  TestPeer t(false);
  NodeServerTestAccess(*t.server).Tune().handshake_deadline = 400ms;
  ASSERT_TRUE(t.server->Start());
  const auto opened = SteadyClock::now();
  Probe idle(t.Port(), Addr(2));
  Probe honest(t.Port(), Addr(3));
  honest.Handshake();
  // A "version" frame one byte at a time: never complete within the deadline.
  const int trickler = compat::ConnectTcpFrom(Addr(4), "127.0.0.1", t.Port(), 2000);
  ASSERT_GE(trickler, 0);
  const Bytes frame = PeerManager(Magic()).BuildVersionMessage(1, 0).Serialize();
  std::atomic<bool> trickle_closed{false};
  std::thread trickle([&] {
    for (uint8_t b : frame) {
      if (!compat::SendAll(trickler, &b, 1)) {
        trickle_closed = true;
        return;
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  ASSERT_TRUE(idle.SeesClose(10s));
  EXPECT_GE(SteadyClock::now() - opened, 350ms);  // not before the deadline
  EXPECT_TRUE(WaitFor([&] { return t.server->ConnectedPeers() == 1; }));
  trickle.join();
  EXPECT_TRUE(trickle_closed.load());
  compat::CloseSocket(trickler);
  // The peer that completed its handshake stays and is served.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(t.server->ConnectedPeers(), 1u);
  honest.Fence();
  EXPECT_EQ(t.server->UnshakenInbound(), 0u);
}

// 127.0.0.1 is capped like any other address, though it is never banned.
TEST(InboundSlots, EachAddressHoldsAtMostEightConnections) {
  TestPeer t;
  for (const std::string& from : {Addr(1), Addr(2)}) {
    std::vector<std::unique_ptr<Probe>> held;
    for (int i = 0; i < 8; ++i) held.push_back(std::make_unique<Probe>(t.Port(), from));
    ASSERT_TRUE(WaitFor([&] { return t.server->ConnectedPeers() == 8; })) << from;
    Probe ninth(t.Port(), from);
    EXPECT_TRUE(ninth.SeesClose()) << from;
    Probe elsewhere(t.Port(), Addr(9));
    EXPECT_TRUE(WaitFor([&] { return t.server->ConnectedPeers() == 9; })) << from;
    held.clear();
    ASSERT_TRUE(WaitFor([&] { return t.server->ConnectedPeers() == 1; })) << from;
  }
}

TEST(InboundSlots, FullTableEvictsTheOldestConnectionWithoutHandshake) {
  TestPeer t;
  std::vector<std::unique_ptr<Probe>> idle;
  for (int i = 2; i <= 65; ++i) {
    idle.push_back(std::make_unique<Probe>(t.Port(), Addr(i)));
    // One at a time, so the order of arrival is known.
    ASSERT_TRUE(WaitFor([&] { return t.server->UnshakenInbound() == idle.size(); })) << i;
  }
  EXPECT_EQ(NodeServerTestAccess(*t.server).InboundCount(), 64u);
  // A newcomer is admitted at once and served; the first idle one goes.
  Probe honest(t.Port(), Addr(66));
  honest.Handshake();
  honest.Fence();
  EXPECT_TRUE(idle.front()->SeesClose());
  EXPECT_EQ(t.server->ConnectedPeers(), 64u);
  EXPECT_LE(NodeServerTestAccess(*t.server).InboundCount(), 64u);
  // The evicted loop ends without giving its slot back twice.
  ASSERT_TRUE(WaitFor([&] { return NodeServerTestAccess(*t.server).InboundCount() == 64; }));
  for (size_t i = 1; i < idle.size(); ++i) EXPECT_TRUE(idle[i]->Ok()) << i;
}

// Every slot held by shaken-hands peers: 127.0.0.9 holds one (the oldest),
// 127.0.0.10 seven and 127.0.0.2 to .8 eight each. A newcomer evicts at a
// crowded address the peer that has sent nothing new for longest, never
// one that just delivered a block.
TEST(InboundSlots, FullTableEvictsTheLongestSilentPeerOfACrowdedAddress) {
  TestPeer t;
  t.h.MineBlocks(1);
  std::vector<std::unique_ptr<Probe>> peers;
  std::map<std::string, std::vector<Probe*>> by_addr;
  const auto open = [&](const std::string& from) {
    peers.push_back(std::make_unique<Probe>(t.Port(), from));
    peers.back()->Handshake();
    peers.back()->Fence();  // one at a time: the order of arrival is known
    by_addr[from].push_back(peers.back().get());
  };
  open(Addr(9));
  for (int a = 2; a <= 8; ++a) {
    for (int i = 0; i < 8; ++i) open(Addr(a));
  }
  for (int i = 0; i < 7; ++i) open(Addr(10));
  ASSERT_EQ(NodeServerTestAccess(*t.server).InboundCount(), 64u);

  // 127.0.0.2's first peer delivers a block, its second a transaction.
  by_addr[Addr(2)][0]->Send(BlockMsg(t.h.Make()));
  ASSERT_TRUE(WaitFor([&] { return t.blocks_accepted.load() == 1; }));
  const UTXO coin = t.h.MinerCoin(1);
  by_addr[Addr(2)][1]->Send("tx", kit::SignedSpend({{coin, t.h.miner}}, {kit::PayTo(kit::TestKey(5), coin.value - 1'000)})
                                      .Serialize());
  ASSERT_TRUE(WaitFor([&] { return t.pool.EntryCount() == 1; }));
  for (Probe* p : by_addr[Addr(2)]) p->Fence();

  const struct {
    const char* newcomer;
    Probe* evicted;
  } rounds[] = {
      {"127.0.0.20", by_addr[Addr(2)][2]},
      // 127.0.0.2 now holds seven: the next goes at .3, whose first is oldest.
      {"127.0.0.21", by_addr[Addr(3)][0]},
      // Seven everywhere but .4 to .8: their oldest peers go in turn.
      {"127.0.0.22", by_addr[Addr(4)][0]},
  };
  std::vector<std::unique_ptr<Probe>> newcomers;
  for (const auto& r : rounds) {
    SCOPED_TRACE(r.newcomer);
    newcomers.push_back(std::make_unique<Probe>(t.Port(), r.newcomer));
    newcomers.back()->Handshake();
    newcomers.back()->Fence();
    EXPECT_TRUE(r.evicted->SeesClose());
  }
  for (const auto& p : peers) {
    bool evicted = false;
    for (const auto& r : rounds) evicted |= p.get() == r.evicted;
    if (!evicted) {
      EXPECT_TRUE(p->Ok()) << p->From();
    }
  }
  EXPECT_EQ(t.server->ConnectedPeers(), 64u);
}

// A peer that leaves the server's "ping" unanswered (or answers with
// another nonce) is closed once the time-out passes; one that answers stays.
TEST(InboundSlots, UnansweredPingClosesThePeer) {
  TestPeer t(false);
  NodeServerTestAccess(*t.server).Tune().peer_timing.ping_interval = 200ms;
  NodeServerTestAccess(*t.server).Tune().peer_timing.ping_timeout = 1s;
  ASSERT_TRUE(t.server->Start());
  Probe silent(t.Port(), Addr(2)), answers(t.Port(), Addr(3)), wrong(t.Port(), Addr(4));
  for (Probe* p : {&silent, &answers, &wrong}) p->Handshake();
  const auto start = SteadyClock::now();
  const PeerManager pm(Magic());
  while (SteadyClock::now() - start < 2500ms) {
    for (auto [p, nonce] : {std::pair{&answers, PING_NONCE}, std::pair{&wrong, PING_NONCE + 1}}) {
      for (const P2PMessage& m : p->Collect(20ms)) {
        if (m.command == "ping") p->Send(pm.BuildPongMessage(nonce));
      }
    }
  }
  EXPECT_TRUE(silent.SeesClose(3s));
  EXPECT_TRUE(wrong.SeesClose(3s));
  EXPECT_TRUE(answers.Ok());
  answers.Fence();
  EXPECT_TRUE(answers.Ok());
  EXPECT_EQ(t.server->ConnectedPeers(), 1u);
}

TEST(RefusalLog, TenLinesAMinutePerPeerAndKindThenACount) {
  std::ostringstream out;
  RefusalLog log;
  log.out_ = &out;
  RefusalLog::Clock::time_point now{};
  log.now_ = [&] { return now; };
  auto lines = [&] {
    std::string text = out.str();
    out.str("");
    return text;
  };
  for (int i = 0; i < 25; ++i) log.Write("10.0.0.1", "bad", "bad " + std::to_string(i) + "\n");
  log.Write("10.0.0.1", "other", "other\n");  // another kind has its own ten
  log.Write("10.0.0.2", "bad", "second peer\n");
  std::string first;
  for (int i = 0; i < 10; ++i) first += "bad " + std::to_string(i) + "\n";
  EXPECT_EQ(lines(), first + "other\nsecond peer\n");

  now += 59s;
  log.Flush();  // the minute has not passed
  log.Write("10.0.0.1", "bad", "still suppressed\n");
  EXPECT_EQ(lines(), "");
  now += 1s;
  // The next line of that peer and kind carries the count of the last minute.
  log.Write("10.0.0.1", "bad", "new minute\n");
  EXPECT_EQ(lines(), "  [P2P] 10.0.0.1: 16 more \"bad\" lines suppressed\nnew minute\n");
  for (int i = 0; i < 12; ++i) log.Write("10.0.0.1", "bad", "x\n");
  lines();
  // A flood that stops is still counted, by the minute's flush.
  now += 60s;
  log.Flush();
  EXPECT_EQ(lines(), "  [P2P] 10.0.0.1: 3 more \"bad\" lines suppressed\n");
  log.Flush();
  EXPECT_EQ(lines(), "");
  log.Write("10.0.0.1", "bad", "fresh\n");
  EXPECT_EQ(lines(), "fresh\n");
}

// Junk "block" frames from a loopback peer, which is never banned: ten lines,
// then a count; the violation counters are those of every frame.
TEST(RefusalLog, JunkBlocksFromOnePeerPrintTenLines) {
  TestPeer t(false);
  std::ostringstream out;
  std::atomic<int64_t> seconds{0};
  RefusalLog& refusals = NodeServerTestAccess(*t.server).Refusals();
  refusals.out_ = &out;
  refusals.now_ = [&] { return RefusalLog::Clock::time_point(std::chrono::seconds(seconds.load())); };
  ASSERT_TRUE(t.server->Start());
  const Bytes junk(100, 0xAB);
  for (const std::string& from : {Addr(1), Addr(2)}) {
    Probe p(t.Port(), from);
    for (int i = 0; i < 30; ++i) p.Send("block", junk);
    p.Fence();
  }
  refusals.Flush();  // under the log's lock: the writes are visible
  const std::string line = "[P2P] Block deserialize failed, payload size=100\n";
  std::string text = out.str();
  size_t count = 0;
  for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++count;
  EXPECT_EQ(count, 20u) << text;
  EXPECT_EQ(t.server->ViolationCount(Addr(1)), 0u);
  EXPECT_EQ(t.server->ViolationCount(Addr(2)), 30u);

  out.str("");
  seconds = 61;
  refusals.Flush();
  EXPECT_EQ(out.str(),
            "  [P2P] 127.0.0.1: 20 more \"Block deserialize failed\" lines suppressed\n"
            "  [P2P] 127.0.0.2: 20 more \"Block deserialize failed\" lines suppressed\n");
}

}  // namespace
}  // namespace murn::net
