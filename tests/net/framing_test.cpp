/*
 * Tests the wire frame and the Connection that reads and writes it over a socketpair or TCP.
 * Frames are built by serializing a P2PMessage and then patching its 24-byte header, so declared
 * lengths and checksums can differ from what is actually sent. A table drives RecvMessage through
 * each outcome and checks the message, LastFailure and whether the connection stays up. Other
 * tests cover a split header, partial payload buffering, send deadlines, shutdown and a reset TCP
 * peer.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "core/compat_peer_socket.h"
#include "core/compat_socket.h"
#include "core/hex.h"
#include "net/connection.h"

namespace murn::net {
namespace {

using namespace std::chrono_literals;

// Frames carry one of these two magics, and a read expecting MAIN_MAGIC refuses a REGTEST_MAGIC
// frame.
constexpr uint32_t MAIN_MAGIC = 0x4D55524E;
constexpr uint32_t REGTEST_MAGIC = 0x724D524E;

P2PMessage Msg(uint32_t magic, std::string command, Bytes payload = {}) {
  P2PMessage m;
  m.magic = magic;
  m.command = std::move(command);
  m.payload = std::move(payload);
  return m;
}

// Builds a bare header with no payload. The length goes at offset 16 and the checksum at 20, so a
// test can claim a payload size it never sends. The checksum is zero unless `sum` is given.
Bytes Header(uint32_t magic, const std::string& command, uint32_t length, std::array<uint8_t, 4> sum = {}) {
  Bytes h = Msg(magic, command).Serialize();
  WriteU32LE(h.data() + 16, length);
  std::copy(sum.begin(), sum.end(), h.begin() + 20);
  return h;
}

TEST(FrameHeader, ExactFrames) {
  EXPECT_EQ(BytesToHex(Msg(MAIN_MAGIC, "verack").Serialize()),
            "4e52554d76657261636b000000000000000000005df6e0e2");
  EXPECT_EQ(BytesToHex(Msg(REGTEST_MAGIC, "ping", {0xef, 0xbe, 0xad, 0xde, 0, 0, 0, 0}).Serialize()),
            "4e524d7270696e67000000000000000008000000ce09ff13efbeadde00000000");
}

// 33,554,432 is the largest length the header parser accepts, and one more gives TooLong. Cutting
// the header to 23 bytes, one short of 24, gives Short.
TEST(FrameHeader, ParserCases) {
  FrameHeader h;
  Bytes ok = Header(MAIN_MAGIC, "inv", 33'554'432);
  ASSERT_EQ(ParseFrameHeader(ok.data(), ok.size(), MAIN_MAGIC, h), HeaderCheck::Ok);
  EXPECT_EQ(h.command, "inv");
  EXPECT_EQ(h.length, 33'554'432u);
  Bytes too_long = Header(MAIN_MAGIC, "inv", 33'554'433);
  EXPECT_EQ(ParseFrameHeader(too_long.data(), too_long.size(), MAIN_MAGIC, h), HeaderCheck::TooLong);
  EXPECT_EQ(ParseFrameHeader(ok.data(), ok.size(), REGTEST_MAGIC, h), HeaderCheck::WrongMagic);
  EXPECT_EQ(ParseFrameHeader(ok.data(), 23, MAIN_MAGIC, h), HeaderCheck::Short);
  // The command ends at the first NUL, even with bytes after it.
  Bytes odd = Header(MAIN_MAGIC, "ab", 0);
  // The command field starts after the 4-byte magic, so "ab" sits at offsets 4 and 5 and offset 7
  // is padding after the NUL.
  odd[7] = 'z';
  ASSERT_EQ(ParseFrameHeader(odd.data(), odd.size(), MAIN_MAGIC, h), HeaderCheck::Ok);
  EXPECT_EQ(h.command, "ab");
}

// One Connection on end `a` of a socketpair; the test writes raw bytes on `b`.
class ConnectionPair : public ::testing::Test {
 protected:
  // The timings are cut so that the waits and deadlines tested below end in well under a second.
  void SetUp() override {
    int a = -1;
    ASSERT_TRUE(compat::MakeSocketPair(a, peer_));
    conn_ = std::make_unique<Connection>(a, "127.0.0.2", 28333, true);
    conn_->timing_.header_wait = 150ms;
    conn_->timing_.payload_timeout_ms = 300;
    conn_->timing_.send_deadline = 300ms;
  }
  void TearDown() override {
    conn_.reset();  // a writer blocked on a refused frame fails once this end closes
    // Joining only after the reset matters: a writer still blocked in SendAll would otherwise
    // never return.
    if (writer_.joinable()) writer_.join();
    compat::CloseSocket(peer_);
  }
  // Writes from a thread, so frames larger than the socket buffer do not block the test.
  void WriteAsync(Bytes bytes) {
    // Assigning to a joinable std::thread terminates the process, so every caller must join the
    // previous writer first. RecvTable does this through TearDown.
    writer_ = std::thread([this, b = std::move(bytes)] { compat::SendAll(peer_, b.data(), b.size()); });
  }
  void Write(const Bytes& bytes) { ASSERT_TRUE(compat::SendAll(peer_, bytes.data(), bytes.size())); }
  void ClosePeer() {
    compat::CloseSocket(peer_);
    peer_ = -1;
  }

  int peer_ = -1;
  std::unique_ptr<Connection> conn_;
  std::thread writer_;
};

// Message is a full frame. Idle is a returned value with an empty command after the header wait
// passes with no frame. Empty is no value at all, which means a failure.
enum class Want { Message, Idle, Empty };

struct RecvCase {
  const char* name;
  Bytes wire;
  bool close_after;
  Want want;
  std::string command;
  size_t payload_size;
  RecvFailure failure;
  bool still_connected;
};

Bytes Frame(uint32_t magic, const std::string& command, size_t size) {
  return Msg(magic, command, Bytes(size, 0x5a)).Serialize();
}

std::vector<RecvCase> RecvCases() {
  // The "incomplete" frame declares 100 payload bytes but keeps only 40 after its 24-byte header.
  Bytes nul_command = Frame(MAIN_MAGIC, "", 3);
  Bytes bad_sum = Frame(MAIN_MAGIC, "ping", 8);
  bad_sum[20] ^= 1;
  Bytes incomplete = Frame(MAIN_MAGIC, "tx", 100);
  incomplete.resize(24 + 40);
  // Size caps differ by command: "block" frames are allowed up to 1,000,084 bytes and other
  // commands up to 1,024. A header-valid length above a command's cap gives OverCap, not TooLong.
  return {
      {"empty payload", Frame(MAIN_MAGIC, "verack", 0), false, Want::Message, "verack", 0, RecvFailure::None, true},
      {"12-char command", Frame(MAIN_MAGIC, "abcdefghijkl", 5), false, Want::Message, "abcdefghijkl", 5,
       RecvFailure::None, true},
      {"13-char command is cut", Frame(MAIN_MAGIC, "abcdefghijklm", 1), false, Want::Message, "abcdefghijkl", 1,
       RecvFailure::None, true},
      {"all-NUL command", nul_command, false, Want::Message, "", 3, RecvFailure::None, true},
      {"length 33,554,432 parses, over the cap", Header(MAIN_MAGIC, "block", 33'554'432), false, Want::Empty, "", 0,
       RecvFailure::OverCap, true},
      {"length 33,554,433 refused", Header(MAIN_MAGIC, "block", 33'554'433), false, Want::Empty, "", 0,
       RecvFailure::TooLong, true},
      {"block at its cap", Frame(MAIN_MAGIC, "block", 1'000'084), false, Want::Message, "block", 1'000'084,
       RecvFailure::None, true},
      {"block over its cap", Frame(MAIN_MAGIC, "block", 1'000'085), false, Want::Empty, "", 0, RecvFailure::OverCap,
       true},
      {"other command over 1,024", Frame(MAIN_MAGIC, "ping", 1'025), false, Want::Empty, "", 0, RecvFailure::OverCap,
       true},
      {"wrong magic", Frame(REGTEST_MAGIC, "verack", 0), false, Want::Empty, "", 0, RecvFailure::WrongMagic, true},
      {"bad checksum", bad_sum, false, Want::Empty, "", 0, RecvFailure::BadChecksum, true},
      {"payload incomplete at the time-out", incomplete, false, Want::Empty, "", 0, RecvFailure::PayloadTimeout, true},
      {"payload cut by close", incomplete, true, Want::Empty, "", 0, RecvFailure::Closed, false},
      {"peer closes", {}, true, Want::Empty, "", 0, RecvFailure::Closed, false},
      {"silence", {}, false, Want::Idle, "", 0, RecvFailure::None, true},
  };
}

TEST_F(ConnectionPair, RecvTable) {
  for (const RecvCase& c : RecvCases()) {
    SCOPED_TRACE(c.name);
    // TearDown and then SetUp gives each row a fresh socketpair, so bytes left over from one case
    // cannot leak into the next.
    TearDown();
    SetUp();
    // Long enough for a 1 MB frame on a loaded machine, short where it is the point.
    conn_->timing_.payload_timeout_ms = c.failure == RecvFailure::PayloadTimeout ? 300 : 10'000;
    if (!c.wire.empty()) WriteAsync(c.wire);
    if (c.close_after) {
      // The writer is joined before the close so that every byte reaches the socket ahead of
      // end-of-file. That is how "payload cut by close" differs from a time-out.
      if (writer_.joinable()) writer_.join();
      ClosePeer();
    }
    auto got = conn_->RecvMessage(MAIN_MAGIC);
    EXPECT_EQ(conn_->LastFailure(), c.failure);
    EXPECT_EQ(conn_->connected_.load(), c.still_connected);
    if (c.want == Want::Empty) {
      EXPECT_FALSE(got.has_value());
      continue;
    }
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->magic, MAIN_MAGIC);
    EXPECT_EQ(got->command, c.command);
    EXPECT_EQ(got->payload.size(), c.payload_size);
    if (c.want == Want::Message) {
      // The received-byte counter must equal the whole frame, header included, which is checked
      // only for complete messages.
      EXPECT_EQ(conn_->bytes_recv_.load(), c.wire.size());
      EXPECT_EQ(got->payload, Bytes(c.payload_size, 0x5a));
    }
  }
}

// The first call stops after 10 of the 24 header bytes and returns an idle message. The second
// call must reuse those 10 bytes rather than drop them, or the frame would be misread.
TEST_F(ConnectionPair, HeaderSplitAcrossWaitIsReadWhole) {
  Bytes frame = Frame(MAIN_MAGIC, "pong", 8);
  Write(Bytes(frame.begin(), frame.begin() + 10));
  auto idle = conn_->RecvMessage(MAIN_MAGIC);
  ASSERT_TRUE(idle.has_value());
  EXPECT_TRUE(idle->command.empty());
  Write(Bytes(frame.begin() + 10, frame.end()));
  auto got = conn_->RecvMessage(MAIN_MAGIC);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->command, "pong");
  EXPECT_EQ(got->payload.size(), 8u);
}

// The header announces a 1,000,084-byte block but only 10 payload bytes arrive. The pending buffer
// must grow by at most one RECV_CHUNK, not to the announced size. Closing the peer then ends the
// reader with no message.
TEST_F(ConnectionPair, SlowPayloadHoldsOneChunkAtMost) {
  conn_->timing_.payload_timeout_ms = 5'000;
  Bytes start = Header(MAIN_MAGIC, "block", 1'000'084);
  start.insert(start.end(), 10, 0x5a);
  Write(start);
  std::thread reader([&] { EXPECT_FALSE(conn_->RecvMessage(MAIN_MAGIC).has_value()); });
  auto until = std::chrono::steady_clock::now() + 3s;
  while (conn_->bytes_recv_.load() < start.size() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(conn_->bytes_recv_.load(), start.size());
  EXPECT_GT(conn_->PendingPayloadCapacity(), 0u);
  EXPECT_LE(conn_->PendingPayloadCapacity(), RECV_CHUNK);
  ClosePeer();
  reader.join();
}

TEST_F(ConnectionPair, RecvExact) {
  Write({1, 2, 3});
  uint8_t buf[3] = {};
  EXPECT_TRUE(conn_->RecvExact(buf, 3, 100));
  EXPECT_EQ(buf[2], 3);
  // The timed-out read of one more byte must not mark the connection closed.
  EXPECT_FALSE(conn_->RecvExact(buf, 1, 50));  // time-out leaves the connection open
  EXPECT_TRUE(conn_->connected_.load());
}

TEST_F(ConnectionPair, SendWritesFrameAndCounts) {
  P2PMessage m = Msg(MAIN_MAGIC, "ping", Bytes(8, 1));
  conn_->Send(m);
  Bytes got(32);
  ASSERT_TRUE(conn_->connected_.load());
  size_t have = 0;
  while (have < got.size()) {
    auto r = compat::RecvSome(peer_, got.data() + have, got.size() - have);
    ASSERT_EQ(r.status, compat::IoStatus::Ok);
    have += r.bytes;
  }
  EXPECT_EQ(got, m.Serialize());
  // 32 bytes is the 24-byte header plus the 8-byte payload.
  EXPECT_EQ(conn_->bytes_sent_.load(), 32u);
}

TEST_F(ConnectionPair, SendNothingOnceClosed) {
  conn_->connected_ = false;
  conn_->Send(Msg(MAIN_MAGIC, "verack"));
  EXPECT_EQ(compat::WaitReadable(peer_, 50), compat::WaitStatus::TimedOut);
  EXPECT_EQ(conn_->bytes_sent_.load(), 0u);
}

TEST_F(ConnectionPair, SendGivesUpAtDeadlineOnNonReadingPeer) {
  // With 4,096-byte buffers on both ends and nobody reading, the 4 MB frame cannot drain. Send
  // must give up near the 300 ms deadline set in SetUp, drop the connection and count less than
  // the full 4,000,024-byte frame.
  compat::SetSendBuffer(conn_->sock_.load(), 4096);
  compat::SetRecvBuffer(peer_, 4096);
  auto start = std::chrono::steady_clock::now();
  conn_->Send(Msg(MAIN_MAGIC, "block", Bytes(4'000'000, 7)));
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(conn_->connected_.load());
  EXPECT_GE(took, 250ms);
  EXPECT_LT(took, 3s);
  EXPECT_LT(conn_->bytes_sent_.load(), 4'000'024u);
}

TEST_F(ConnectionPair, ShutdownWakesBlockedReader) {
  // A 30 s header wait means only Shutdown can bring the reader back within the test.
  conn_->timing_.header_wait = 30s;
  std::thread reader([&] { EXPECT_FALSE(conn_->RecvMessage(MAIN_MAGIC).has_value()); });
  std::this_thread::sleep_for(50ms);
  conn_->Shutdown();
  reader.join();
  EXPECT_FALSE(conn_->IsOpen());
  EXPECT_GE(conn_->sock_.load(), 0);  // closed only by the destructor
}

// A peer that resets its TCP connection must not raise SIGPIPE in the sender
// (the test does not ignore the signal, so a raised one ends the process).
TEST(ConnectionTcp, NoSigpipeFromResetPeer) {
  int listener = compat::ListenTcp("127.0.0.1", 0, 4);
  ASSERT_GE(listener, 0);
  int dialled = compat::ConnectTcp("127.0.0.1", compat::BoundPort(listener), 2000);
  ASSERT_GE(dialled, 0);
  std::string ip;
  uint16_t port = 0;
  int accepted = compat::AcceptTcp(listener, ip, port);
  ASSERT_GE(accepted, 0);
  EXPECT_EQ(ip, "127.0.0.1");
  // SO_LINGER with a zero timeout makes the close send a reset instead of a normal shutdown.
  linger reset{1, 0};
  ASSERT_EQ(setsockopt(accepted, SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  compat::CloseSocket(accepted);
  Connection c(dialled, "127.0.0.1", port, false);
  // Up to five sends 10 ms apart give the reset time to arrive. The loop stops as soon as the
  // connection notices it is down.
  for (int i = 0; i < 5 && c.connected_.load(); ++i) {
    c.Send(Msg(MAIN_MAGIC, "ping", Bytes(8, 0)));
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(c.connected_.load());
  compat::CloseSocket(listener);
}

}  // namespace
}  // namespace murn::net
