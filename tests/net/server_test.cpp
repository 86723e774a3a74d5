/*
 * Drives NodeServer on its own, with no chain or mempool wired in, through raw loopback sockets
 * from chosen 127.0.0.x addresses. ServerTest gives each test a started server whose clock reads
 * now_, so bans and rate windows move only when a test sets that value. NodeServerTestAccess reads
 * internal counts and tunes timing before Start. The tests cover start and stop, the inbound
 * limit, violation bans and their expiry, the known-peer table, which addresses are dialled,
 * broadcasts past a receiver that stops reading, prompt shutdown and the per-second message
 * window.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <unistd.h>

#include "core/compat_peer_socket.h"
#include "core/compat_socket.h"
#include "net/node_server.h"
#include "net/node_server_test_access.h"
#include "net/payloads.h"
#include "net/peer_manager.h"

namespace murn::net {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

// Network magic carried in every frame; a frame with another value ends the peer loop, as the
// height test shows.
constexpr uint32_t MAGIC = 0x724D524E;
// Starting value of the fake clock, in seconds: the ban test expects expiry at T0 + 3,600.
constexpr uint64_t T0 = 1'751'328'000;

// Limits only bound a failing wait; a passing one returns as soon as it holds,
// so they are set for a heavily loaded machine.
bool WaitFor(const std::function<bool()>& pred, std::chrono::milliseconds limit = 20s) {
  auto until = SteadyClock::now() + limit;
  while (!pred()) {
    if (SteadyClock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A raw client socket from a chosen loopback address.
struct Client {
  int fd = -1;
  Client(const std::string& from, uint16_t port) { fd = compat::ConnectTcpFrom(from, "127.0.0.1", port, 2000); }
  ~Client() { compat::CloseSocket(fd); }
  // Not copyable, so two Clients never close the same descriptor.
  Client(const Client&) = delete;
  // True when the server closed the connection within the limit.
  bool SeesEof(int limit_ms = 15000) const {
    auto until = SteadyClock::now() + std::chrono::milliseconds(limit_ms);
    uint8_t buf[4096];
    while (SteadyClock::now() < until) {
      // Short 50 ms waits keep the deadline checked; any data that arrives is read and dropped,
      // and only a close or a failure counts.
      if (compat::WaitReadable(fd, 50) != compat::WaitStatus::Ready) continue;
      auto r = compat::RecvSome(fd, buf, sizeof buf);
      if (r.status == compat::IoStatus::Closed || r.status == compat::IoStatus::Failed) return true;
    }
    return false;
  }
  void Send(const P2PMessage& m) const {
    Bytes b = m.Serialize();
    compat::SendAll(fd, b.data(), b.size());
  }
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override { server_ = MakeServer(); }
  std::unique_ptr<NodeServer> MakeServer(bool start = true) {
    NodeServer::Settings settings;
    // Bans and the rate window read this clock, so they change only when a test assigns now_.
    settings.clock = [this] { return now_.load(); };
    auto s = std::make_unique<NodeServer>(0, MAGIC, nullptr, nullptr, std::move(settings));
    if (start) {
      EXPECT_TRUE(s->Start());
    }
    return s;
  }
  uint16_t Port() const { return server_->ListeningPort(); }
  bool HasPeers(size_t n) {
    return WaitFor([&] { return server_->ConnectedPeers() == n; });
  }
  void Violations(const std::string& ip, int n) {
    for (int i = 0; i < n; ++i) server_->RecordViolation(ip);
  }

  std::atomic<uint64_t> now_{T0};
  std::unique_ptr<NodeServer> server_;
};

// A second server on the taken port must fail to start, each restart must bind again, and a second
// Stop in a row must be harmless.
TEST_F(ServerTest, StartStopAndTakenPort) {
  ASSERT_NE(Port(), 0);
  NodeServer rival(Port(), MAGIC, nullptr, nullptr);
  EXPECT_FALSE(rival.Start());
  for (int i = 0; i < 3; ++i) {
    server_->Stop();
    EXPECT_FALSE(server_->IsRunning());
    ASSERT_TRUE(server_->Start());
  }
  server_->Stop();
  server_->Stop();
  for (int i = 0; i < 3; ++i) {
    auto s = MakeServer();
    Client c("127.0.0.2", s->ListeningPort());
    EXPECT_TRUE(WaitFor([&] { return s->ConnectedPeers() == 1; }));
  }  // destroyed while running, with a peer connected
}

// With every slot taken by peers that cannot be evicted (here: dialled
// ones), a new inbound connection is closed at once.
TEST_F(ServerTest, SixtyFifthInboundIsClosedWhenNoPeerCanBeEvicted) {
  {
    Client first("127.0.0.2", Port());
    ASSERT_TRUE(HasPeers(1));
  }
  ASSERT_TRUE(HasPeers(0));
  // Listeners that never accept: the kernel completes the dials anyway.
  std::vector<int> listeners;
  for (int i = 0; i < 64; ++i) {
    listeners.push_back(compat::ListenTcp("127.0.0.1", 0, 4));
    ASSERT_GE(listeners.back(), 0);
    // Outbound dials count toward the server's 64 peers.
    ASSERT_TRUE(server_->ConnectTo("127.0.0.1", compat::BoundPort(listeners.back()))) << i;
  }
  ASSERT_TRUE(HasPeers(64));
  Client extra("127.0.0.3", Port());
  EXPECT_TRUE(extra.SeesEof());
  EXPECT_EQ(server_->ConnectedPeers(), 64u);
  // An accepted peer is remembered with its source port; 127.0.0.1 never
  // is, and a refused one is not.
  auto known = server_->KnownPeers(1000);
  ASSERT_EQ(known.size(), 1u);
  EXPECT_EQ(known[0].first, "127.0.0.2");
  // Stop ends the 64 peer loops before their listeners are closed.
  server_->Stop();
  for (int fd : listeners) compat::CloseSocket(fd);
}

// The 5,000th violation bans and resets the count; counting on while banned adds no second ban
// line, and the local addresses and the empty string are never counted at all.
TEST_F(ServerTest, ViolationsBanAtFiveThousand) {
  testing::internal::CaptureStdout();
  Violations("10.1.1.1", 4'999);
  EXPECT_FALSE(server_->IsBanned("10.1.1.1"));
  EXPECT_EQ(server_->ViolationCount("10.1.1.1"), 4'999u);
  server_->RecordViolation("10.1.1.1");
  EXPECT_TRUE(server_->IsBanned("10.1.1.1"));
  EXPECT_EQ(server_->ViolationCount("10.1.1.1"), 0u);  // the count restarts
  Violations("10.1.1.1", 5'000);                       // while banned: counted, no second ban
  EXPECT_EQ(server_->ViolationCount("10.1.1.1"), 5'000u);
  for (const char* ip : {"127.0.0.1", "::1", ""}) {
    Violations(ip, 5'000);
    EXPECT_FALSE(server_->IsBanned(ip)) << ip;
    EXPECT_EQ(server_->ViolationCount(ip), 0u) << ip;
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "  [DoS] Banned peer 10.1.1.1 for 1 hour\n");
}

// Banning a connected address closes its live connection; later connections from it are closed on
// accept while other addresses are still taken.
TEST_F(ServerTest, BanClosesPeerAndRefusesAcceptUntilExpiry) {
  Client open("127.0.0.2", Port());
  ASSERT_TRUE(HasPeers(1));
  testing::internal::CaptureStdout();
  Violations("127.0.0.2", 5'000);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(open.SeesEof());
  ASSERT_TRUE(HasPeers(0));

  Client refused("127.0.0.2", Port());
  EXPECT_TRUE(refused.SeesEof());
  Client other("127.0.0.3", Port());
  EXPECT_TRUE(HasPeers(1));

  now_ = T0 + 3'600;  // the expiry second itself still bans
  EXPECT_TRUE(server_->IsBanned("127.0.0.2"));
  now_ = T0 + 3'601;
  EXPECT_FALSE(server_->IsBanned("127.0.0.2"));
  Violations("127.0.0.2", 4'999);  // the entry is gone: counting starts over, no ban yet
  EXPECT_FALSE(server_->IsBanned("127.0.0.2"));
  // After expiry and 4,999 fresh violations, the address is accepted again.
  Client admitted("127.0.0.2", Port());
  EXPECT_TRUE(HasPeers(2));
}

TEST_F(ServerTest, KnownPeersTable) {
  for (const char* ip : {"", "0.0.0.0", "127.0.0.1"}) server_->AddKnownPeer(ip, 1);
  EXPECT_TRUE(server_->KnownPeers(10).empty());
  for (int i = 0; i < 1000; ++i) server_->AddKnownPeer("10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256), 8333);
  server_->AddKnownPeer("10.0.0.5", 9999);  // full: no update
  server_->AddKnownPeer("10.9.9.9", 8333);  // full: no addition
  auto known = server_->KnownPeers(2000);
  ASSERT_EQ(known.size(), 1000u);
  for (const auto& [ip, port] : known) {
    EXPECT_NE(ip, "10.9.9.9");
    EXPECT_EQ(port, 8333);
  }
  // KnownPeers(n) returns at most n entries.
  EXPECT_EQ(server_->KnownPeers(30).size(), 30u);
}

// Two dials to the same ip:port share one peer-info entry but are two outbound connections; when
// the first ends, the entry stays and now sends through the second.
TEST_F(ServerTest, SecondDialReplacesEntryAndFirstEndLeavesIt) {
  int listener = compat::ListenTcp("127.0.0.1", 0, 4);
  ASSERT_GE(listener, 0);
  uint16_t lport = compat::BoundPort(listener);
  std::string ip;
  uint16_t rport = 0;
  ASSERT_TRUE(server_->ConnectTo("127.0.0.1", lport));
  int first = compat::AcceptTcp(listener, ip, rport);
  ASSERT_TRUE(server_->ConnectTo("127.0.0.1", lport));
  int second = compat::AcceptTcp(listener, ip, rport);
  EXPECT_EQ(server_->GetPeerInfoList().size(), 1u);
  EXPECT_EQ(NodeServerTestAccess(*server_).OutboundCount(), 2u);

  compat::CloseSocket(first);
  ASSERT_TRUE(WaitFor([&] { return NodeServerTestAccess(*server_).OutboundCount() == 1; }));
  auto list = server_->GetPeerInfoList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "127.0.0.1:" + std::to_string(lport));
  EXPECT_FALSE(list[0].inbound);
  // The surviving entry is the second connection: a broadcast reaches it.
  Connection reader(second, "probe", 0, true);
  auto got = reader.RecvMessage(MAGIC);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->command, "version");  // the peer loop's opening
  server_->BroadcastMessage(PeerManager(MAGIC).BuildVerackMessage(), "");
  got = reader.RecvMessage(MAGIC);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->command, "verack");
  compat::CloseSocket(listener);
}

TEST_F(ServerTest, PeerInfoOmitsClosedConnections) {
  Client a("127.0.0.2", Port()), b("127.0.0.3", Port());
  ASSERT_TRUE(HasPeers(2));
  // Clearing connected_ hides the entry from GetPeerInfoList, though its socket stays open.
  for (auto& conn : NodeServerTestAccess(*server_).Connections())
    if (conn->host_ == "127.0.0.3") conn->connected_ = false;
  auto list = server_->GetPeerInfoList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ip, "127.0.0.2");
  EXPECT_TRUE(list[0].inbound);
  EXPECT_EQ(list[0].id, "127.0.0.2:" + std::to_string(list[0].port));
}

TEST_F(ServerTest, ConnectToFailsOnClosedPortAndFullBacklog) {
  int probe = compat::ListenTcp("127.0.0.1", 0, 1);
  uint16_t closed = compat::BoundPort(probe);
  compat::CloseSocket(probe);
  EXPECT_FALSE(server_->ConnectTo("127.0.0.1", closed));

  // Backlog 0 and no accept: up to sixteen connects are made until one fails within 300 ms, so the
  // queue is full when the server dials.
  int full = compat::ListenTcp("127.0.0.1", 0, 0);  // never accepts
  uint16_t port = compat::BoundPort(full);
  std::vector<int> fillers;
  for (int i = 0; i < 16; ++i) {
    int fd = compat::ConnectTcp("127.0.0.1", port, 300);
    if (fd < 0) break;  // the accept queue is full
    fillers.push_back(fd);
  }
  // With the server's connect timeout tuned to 300 ms, the failing dial must take at least 250 ms,
  // showing it waited, and under 3 s.
  NodeServerTestAccess(*server_).Tune().connect_timeout_ms = 300;
  auto start = SteadyClock::now();
  EXPECT_FALSE(server_->ConnectTo("127.0.0.1", port));
  auto took = SteadyClock::now() - start;
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
  for (int fd : fillers) compat::CloseSocket(fd);
  compat::CloseSocket(full);
}

TEST(Dialable, Table) {
  NodeServer node(28333, MAGIC, nullptr, nullptr);
  node.SetLocalServicePorts(8334, 8080);
  struct Case {
    const char* ip;
    uint16_t port;
    bool ok;
  };
  for (const Case& c : {Case{"0.1.2.3", 8333, false}, Case{"224.0.0.1", 8333, false},
                        Case{"240.0.0.1", 8333, false}, Case{"255.255.255.255", 8333, false},
                        Case{"127.0.0.1", 28333, false}, Case{"127.0.0.1", 8334, false},
                        Case{"127.0.0.1", 8080, false}, Case{"127.0.0.2", 28333, false},
                        Case{"127.0.0.2", 28334, true}, Case{"10.0.0.1", 8334, true},
                        Case{"1.2.3.4", 0, false}, Case{"localhost", 8333, false},
                        Case{"223.255.255.255", 8333, true}}) {
    EXPECT_EQ(node.IsDialable(c.ip, c.port), c.ok) << c.ip << ":" << c.port;
  }
}

TEST_F(ServerTest, DiallerKeepsOutboundToEight) {
  auto target = MakeServer();
  auto dialler = MakeServer();
  // 255 loopback addresses are queued for one target; the dialler has at most eight dials open at
  // any moment, settles at eight, and target counts the same eight.
  for (int x = 1; x <= 255; ++x) EXPECT_TRUE(dialler->QueueDial("127.0.0." + std::to_string(x), target->ListeningPort()));
  ASSERT_TRUE(WaitFor([&] { return NodeServerTestAccess(*dialler).OutboundCount() == 8; }, 20s));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(NodeServerTestAccess(*dialler).OutboundCount(), 8u);
  EXPECT_LE(dialler->MaxDialLoadSeen(), 8u);
  EXPECT_EQ(target->ConnectedPeers(), 8u);
  // A multicast address is refused when queued.
  EXPECT_FALSE(dialler->QueueDial("224.0.0.1", 8333));
}

TEST_F(ServerTest, DiallerSkipsKnownIdsAndBans) {
  auto target = MakeServer();
  uint16_t tp = target->ListeningPort();
  testing::internal::CaptureStdout();
  Violations("127.0.0.9", 5'000);
  testing::internal::GetCapturedStdout();
  // Three queues of one id dial once and the banned address is skipped, so target ends with two
  // peers: .5 and .6.
  for (int i = 0; i < 3; ++i) server_->QueueDial("127.0.0.5", tp);
  server_->QueueDial("127.0.0.9", tp);
  server_->QueueDial("127.0.0.6", tp);
  ASSERT_TRUE(WaitFor([&] { return target->ConnectedPeers() == 2; }));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(target->ConnectedPeers(), 2u);
  EXPECT_EQ(NodeServerTestAccess(*server_).OutboundCount(), 2u);
}

TEST_F(ServerTest, StuckBroadcastBlocksNeitherTableNorOtherPeers) {
  server_ = MakeServer(false);
  // Set through Tune before Start; a peer whose send runs past 700 ms is dropped.
  NodeServerTestAccess(*server_).Tune().connection_timing.send_deadline = 700ms;
  ASSERT_TRUE(server_->Start());
  Client stuck("127.0.0.2", Port());
  // A 4 KiB receive buffer and no reads: the 6 MB block cannot be delivered, so the send to this
  // peer blocks.
  compat::SetRecvBuffer(stuck.fd, 4096);
  Client r1("127.0.0.3", Port()), r2("127.0.0.4", Port());
  ASSERT_TRUE(HasPeers(3));
  P2PMessage big{MAGIC, "block", Bytes(6'000'000, 0x42)};
  // Each peer loop opened with its "version".
  const size_t frame = big.Serialize().size() + PeerManager(MAGIC).BuildVersionMessage(0, 0).Serialize().size();
  // Each reader drains until it has the opening version plus the block, stopping early on 5 s of
  // silence or a read error.
  auto drain = [frame](int fd, std::atomic<size_t>& got) {
    Bytes buf(65536);
    while (got < frame) {
      if (compat::WaitReadable(fd, 5000) != compat::WaitStatus::Ready) return;
      auto r = compat::RecvSome(fd, buf.data(), buf.size());
      if (r.status != compat::IoStatus::Ok) return;
      got += r.bytes;
    }
  };
  std::atomic<size_t> got1{0}, got2{0};
  std::thread d1(drain, r1.fd, std::ref(got1)), d2(drain, r2.fd, std::ref(got2));
  std::atomic<bool> done{false};
  std::thread sender([&] {
    server_->BroadcastMessage(big, "");
    done = true;
  });
  // While one send is stuck the table stays readable.
  std::this_thread::sleep_for(100ms);
  // The table must answer within 200 ms while the broadcast is still stuck on one peer.
  auto start = SteadyClock::now();
  EXPECT_EQ(server_->GetPeerInfoList().size(), 3u);
  EXPECT_LT(SteadyClock::now() - start, 200ms);
  sender.join();
  d1.join();
  d2.join();
  EXPECT_EQ(got1.load(), frame);
  EXPECT_EQ(got2.load(), frame);
  EXPECT_TRUE(HasPeers(2));  // the stuck peer was dropped at its deadline
}

TEST_F(ServerTest, StopWithBlockedPeersIsPrompt) {
  server_ = MakeServer(false);
  // A 60 s header wait keeps every peer loop blocked in a read; Stop must still end them in under
  // 2 s.
  NodeServerTestAccess(*server_).Tune().connection_timing.header_wait = 60s;
  ASSERT_TRUE(server_->Start());
  std::vector<std::unique_ptr<Client>> clients;
  // i % 2 alternates two source addresses, five connections each.
  for (int i = 0; i < 10; ++i) clients.push_back(std::make_unique<Client>("127.0.0." + std::to_string(2 + i % 2), Port()));
  ASSERT_TRUE(HasPeers(10));
  auto start = SteadyClock::now();
  server_->Stop();
  EXPECT_LT(SteadyClock::now() - start, 2s);
  for (auto& c : clients) EXPECT_TRUE(c->SeesEof());
  EXPECT_EQ(NodeServerTestAccess(*server_).InboundCount(), 0u);
  EXPECT_TRUE(NodeServerTestAccess(*server_).PeerTableEmpty());
}

TEST_F(ServerTest, PeerLoopForgetsDepartedHeights) {
  PeerManager pm(MAGIC);
  auto high = std::make_unique<Client>("127.0.0.2", Port());
  Client low("127.0.0.3", Port());
  high->Send(pm.BuildVersionMessage(1, 100));
  low.Send(pm.BuildVersionMessage(1, 50));
  // BestPeerHeight is the highest height announced by a connected peer: 100, then 50 once that
  // peer leaves.
  ASSERT_TRUE(WaitFor([&] { return server_->BestPeerHeight() == 100; }));
  high.reset();
  ASSERT_TRUE(WaitFor([&] { return server_->BestPeerHeight() == 50; }));

  // A frame with the wrong magic ends the loop and its table entry.
  PeerManager other(0x4D55524E);
  // A frame built with another magic ends low's loop, which removes its height, so the table then
  // reads 0.
  low.Send(other.BuildPingMessage());
  EXPECT_TRUE(low.SeesEof());
  EXPECT_TRUE(HasPeers(0));
  EXPECT_TRUE(WaitFor([&] { return server_->BestPeerHeight() == 0; }));
}

TEST_F(ServerTest, RateWindow) {
  // 500 messages per peer id are allowed within one clock second; the 501st is refused and costs
  // one violation, and the next second starts a new window.
  for (int i = 0; i < 500; ++i) ASSERT_TRUE(server_->AllowMessage("127.0.0.2:5000", "127.0.0.2"));
  EXPECT_FALSE(server_->AllowMessage("127.0.0.2:5000", "127.0.0.2"));
  EXPECT_EQ(server_->ViolationCount("127.0.0.2"), 1u);
  now_ = T0 + 1;
  EXPECT_TRUE(server_->AllowMessage("127.0.0.2:5000", "127.0.0.2"));

  // A loop's end drops its peer id from the window.
  {
    Client c("127.0.0.2", Port());
    ASSERT_TRUE(HasPeers(1));
    std::string id = server_->GetPeerInfoList().at(0).id;
    server_->AllowMessage(id, "127.0.0.2");
    EXPECT_EQ(server_->RateWindowEntries(), 2u);
  }
  ASSERT_TRUE(HasPeers(0));
  EXPECT_TRUE(WaitFor([&] { return NodeServerTestAccess(*server_).InboundCount() == 0; }));
  EXPECT_EQ(server_->RateWindowEntries(), 1u);
}

TEST_F(ServerTest, BroadcastsNameTheItem) {
  Client a("127.0.0.2", Port()), b("127.0.0.3", Port());
  ASSERT_TRUE(HasPeers(2));
  for (const Client* c : {&a, &b}) {  // each peer loop opens with its "version"
    // Reads through a duplicate of the descriptor, leaving the Client's own fd to the Client; it
    // skips the loop's opening version so the next reads are the broadcasts.
    Connection reader(::dup(c->fd), "probe", 0, true);
    auto opening = reader.RecvMessage(MAGIC);
    ASSERT_TRUE(opening && opening->command == "version");
  }
  Transaction tx;
  tx.outputs.push_back({5, Bytes{0x51}});
  // Each broadcast reaches both peers as an inv naming the item, the transaction first, in the
  // order sent.
  server_->BroadcastTransaction(tx);
  Block block;
  block.header.nonce = 42;
  const Bytes32 block_hash = block.GetHash();
  server_->BroadcastBlock(block);
  for (const Client* c : {&a, &b}) {
    Connection reader(::dup(c->fd), "probe", 0, true);
    auto first = reader.RecvMessage(MAGIC);
    auto second = reader.RecvMessage(MAGIC);
    ASSERT_TRUE(first && second);
    auto inv1 = ParseInvList(first->payload), inv2 = ParseInvList(second->payload);
    ASSERT_TRUE(inv1 && inv2);
    EXPECT_EQ(inv1->items, (std::vector<InvItem>{{InvType::TX, tx.GetTxID()}}));
    EXPECT_EQ(inv2->items, (std::vector<InvItem>{{InvType::BLOCK, block_hash}}));
  }
  // except_peer leaves one peer out.
  std::string a_id;
  for (const auto& p : server_->GetPeerInfoList())
    if (p.ip == "127.0.0.2") a_id = p.id;
  // Passing a's id leaves it out: nothing is readable on a within 200 ms, while b gets the verack.
  server_->BroadcastMessage(PeerManager(MAGIC).BuildVerackMessage(), a_id);
  EXPECT_EQ(compat::WaitReadable(a.fd, 200), compat::WaitStatus::TimedOut);
  EXPECT_EQ(compat::WaitReadable(b.fd, 2000), compat::WaitStatus::Ready);
}

TEST_F(ServerTest, LocatorUsesTheWiredChain) {
  EXPECT_EQ(server_->BuildChainLocatorGetBlocks().payload.size(), 69u);  // nothing wired: empty chain
  Bytes32 g;
  g.fill(7);
  // With a view wired, the payload grows from 69 to 101 bytes, 32 more, the size of one Bytes32
  // hash such as g.
  server_->SetLocatorView({[] { return true; }, [] { return uint64_t{0}; }, [g] { return g; },
                           [g](uint64_t) { return g; }});
  P2PMessage m = server_->BuildChainLocatorGetBlocks();
  EXPECT_EQ(m.magic, MAGIC);
  EXPECT_EQ(m.payload.size(), 101u);
}

}  // namespace
}  // namespace murn::net
