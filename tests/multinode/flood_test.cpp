// Floods against one real node: its memory and thread count stay bounded,
// RPC and "ping" keep answering, and it still syncs afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "core/hash.h"
#include "kit/keys.h"
#include "scenario.h"

namespace murn::kit {
namespace {

constexpr uint32_t kBlockCap = 1'000'084;  // largest "block" payload a node reads

// Freed memory is held back by the sanitizer for a while; a small
// quarantine keeps the resident size close to what the node itself holds.
NodeOptions Measured() {
  NodeOptions o;
  o.env = {"ASAN_OPTIONS=quarantine_size_mb=8:detect_leaks=0"};
  return o;
}

// Samples VmRSS in the background; the peak in KiB.
class RssSampler {
 public:
  explicit RssSampler(NodeProcess& node) : node_(node) {
    thread_ = std::thread([this] {
      while (!stop_) {
        if (auto kb = node_.VmRssKb()) peak_ = std::max(peak_.load(), *kb);
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  ~RssSampler() { Stop(); }
  uint64_t Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (auto kb = node_.VmRssKb()) peak_ = std::max(peak_.load(), *kb);
    return peak_;
  }

 private:
  NodeProcess& node_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> peak_{0};
  std::thread thread_;
};

void Report(const char* what, uint64_t base_kb, uint64_t peak_kb) {
  std::printf("[flood] %s: VmRSS %.1f MiB -> peak %.1f MiB (+%.1f MiB)\n", what, base_kb / 1024.0, peak_kb / 1024.0,
              (static_cast<double>(peak_kb) - static_cast<double>(base_kb)) / 1024.0);
  ::testing::Test::RecordProperty(std::string(what) + "_peak_kb", std::to_string(peak_kb));
}

// RPC answers and a fresh link gets its "pong".
::testing::AssertionResult StillAnswers(NodeProcess& node, PeerProbe& probe) {
  if (!node.BlockCount()) return ::testing::AssertionFailure() << "no RPC answer";
  auto link = probe.Connect(node.p2p_port());
  if (!link) return ::testing::AssertionFailure() << "peer port refused";
  probe.Send(*link, "ping", Bytes(8, 0x5a));
  if (!probe.WaitCount(*link, "pong", 1, 20s)) return ::testing::AssertionFailure() << "no pong";
  probe.Close(*link);
  return ::testing::AssertionSuccess();
}

TEST(MultiNodeFlood, TricklingFullSizeBlocksOnEveryConnectionStaysBounded) {
  NodeProcess a("A");
  ASSERT_TRUE(StartNode(a, {}, Measured()));
  // Frames go out a slice at a time: nothing else may be written between.
  PeerProbe probe;
  probe.SetAutoReply(false);
  probe.SetServeBlocks(false);
  std::this_thread::sleep_for(1s);
  const uint64_t base = a.VmRssKb().value_or(0);
  RssSampler rss(a);

  // 64 open peers is what a node accepts, from 64 addresses (each holds at
  // most eight); every one trickles a frame of the largest block size, a
  // slice at a time.
  std::vector<PeerProbe::LinkId> links;
  for (int i = 0; i < 64; ++i) {
    const std::string from = "127.0.0." + std::to_string(2 + i);
    // The listener's backlog is short; a busy machine may need a retry.
    auto l = probe.Connect(a.p2p_port(), from);
    for (int retry = 0; !l && retry < 5; ++retry) {
      std::this_thread::sleep_for(200ms);
      l = probe.Connect(a.p2p_port(), from);
    }
    ASSERT_TRUE(l) << i;
    links.push_back(*l);
  }
  Bytes payload(kBlockCap, 0xAB);  // undecodable: one violation per link, far from a ban
  const Bytes head = FrameHeaderBytes(probe.options().magic, "block", kBlockCap,
                                      net::PayloadChecksum(payload.data(), payload.size()));
  for (auto l : links) ASSERT_TRUE(probe.SendRaw(l, head));
  constexpr size_t kSlice = 50'000;
  for (size_t off = 0; off < payload.size(); off += kSlice) {
    const size_t n = std::min(kSlice, payload.size() - off);
    const Bytes slice(payload.begin() + static_cast<std::ptrdiff_t>(off),
                      payload.begin() + static_cast<std::ptrdiff_t>(off + n));
    for (auto l : links) ASSERT_TRUE(probe.SendRaw(l, slice));
    if (off == 10 * kSlice) {
      ASSERT_TRUE(a.BlockCount());  // RPC answers mid-flood
    }
    std::this_thread::sleep_for(50ms);
  }
  // Every frame complete: each link answers a ping after its block.
  for (auto l : links) ASSERT_TRUE(probe.Send(l, "ping", Bytes(8, 1)));
  for (auto l : links) EXPECT_TRUE(probe.WaitCount(l, "pong", 1, 30s));
  const uint64_t peak = rss.Stop();
  Report("trickle", base, peak);
  EXPECT_LT(peak - std::min(peak, base), 128u * 1024);
  EXPECT_TRUE(a.HasLine("[P2P] Block deserialize failed, payload size=1000084"));
  for (auto l : links) probe.Close(l);
  EXPECT_TRUE(StillAnswers(a, probe));
}

// Blocks of about 100 KB on parents nobody has, each with a valid proof of
// work, from five loopback addresses.
TEST(MultiNodeFlood, ThousandsOfLargeOrphansStayBoundedAndSyncGoesOn) {
  NodeProcess a("A");
  ASSERT_TRUE(StartNode(a, {}, Measured()));
  PeerProbe probe;
  // Ten outputs with long scripts: large on the wire, few allocations in
  // the node. Never connected, so the spent output need not exist.
  Transaction filler;
  TxInput in;
  in.prev_txid.fill(0x21);
  in.script_sig.assign(100, 0x01);
  filler.inputs.push_back(in);
  for (int i = 0; i < 10; ++i) filler.outputs.push_back(TxOutput{1, Bytes(9'900, 0x51)});
  BlockPlan plan;
  plan.parent = Bytes32{};
  plan.txs = {filler};
  plan.skip_pow = true;
  Block orphan = probe.Build(plan);
  const size_t size = orphan.Serialize().size();
  ASSERT_GT(size, 90'000u);
  ASSERT_LT(size, 120'000u);

  std::this_thread::sleep_for(1s);
  const uint64_t base = a.VmRssKb().value_or(0);
  RssSampler rss(a);
  const char* sources[] = {"127.0.0.1", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"};
  std::vector<PeerProbe::LinkId> links;
  for (const char* s : sources) {
    // Shaken hands: the flood outlasts the deadline of peers that never do.
    auto l = probe.Connect(a.p2p_port(), s);
    ASSERT_TRUE(l && probe.Handshake(*l)) << s;
    links.push_back(*l);
  }
  for (uint32_t i = 0; i < 3'000; ++i) {
    Bytes32 parent = Hash256d(Bytes{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0x0f});
    orphan.header.prev_hash = parent;
    SearchNonce(orphan);
    ASSERT_TRUE(probe.SendBlock(links[i % links.size()], orphan)) << i;
  }
  // Every orphan was read once a ping behind them is answered.
  for (auto l : links) ASSERT_TRUE(probe.Send(l, "ping", Bytes(8, 2)));
  for (auto l : links) EXPECT_TRUE(probe.WaitCount(l, "pong", 1, 60s));
  const uint64_t peak = rss.Stop();
  Report("orphans", base, peak);
  EXPECT_LT(peak - std::min(peak, base), 192u * 1024);
  EXPECT_TRUE(StillAnswers(a, probe));

  // A real chain still gets in.
  PeerProbe source;
  source.ExtendBy(30);
  auto link = Attach(source, a);
  ASSERT_TRUE(link);
  EXPECT_TRUE(ReachesTip(a, 30, source.TipHashHex()));
}

TEST(MultiNodeFlood, AddressGossipOfClosedPortsStartsFewThreads) {
  NodeProcess a("A");
  ASSERT_TRUE(StartNode(a, {}, Measured()));
  PeerProbe probe;
  auto link = Attach(probe, a);
  ASSERT_TRUE(link);
  std::this_thread::sleep_for(1s);
  const uint32_t base = a.Threads().value_or(0);
  ASSERT_GT(base, 0u);

  // Ports nothing listens on, all over 127.0.0.x.
  const uint16_t closed = PickFreePort();
  uint32_t most = base;
  for (int m = 0; m < 20; ++m) {
    std::vector<std::pair<std::string, uint16_t>> entries;
    for (int i = 0; i < 255; ++i)
      entries.emplace_back("127.0.0." + std::to_string(1 + (m * 255 + i) % 254), static_cast<uint16_t>(closed + m));
    ASSERT_TRUE(probe.Send(*link, "addr", AddrPayload(entries)));
    most = std::max(most, a.Threads().value_or(0));
  }
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    most = std::max(most, a.Threads().value_or(0));
    std::this_thread::sleep_for(10ms);
  }
  std::printf("[flood] addr: threads %u -> at most %u\n", base, most);
  EXPECT_LE(most, base + 9);
  EXPECT_TRUE(StillAnswers(a, probe));
}

// A loopback peer is never banned, so only the bound on refusal lines keeps
// its junk from flooding the console.
TEST(MultiNodeFlood, JunkBlocksFromLoopbackPrintTenLinesAMinute) {
  NodeProcess a("A");
  ASSERT_TRUE(StartNode(a));
  PeerProbe probe;
  auto link = Attach(probe, a);
  ASSERT_TRUE(link);
  const size_t from = a.LineCount();
  // Within one second's message allowance, so every frame is read.
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(probe.Send(*link, "block", Bytes(100, 0xAB)));
  ASSERT_TRUE(probe.Send(*link, "ping", Bytes(8, 4)));
  ASSERT_TRUE(probe.WaitCount(*link, "pong", 1, 30s));
  EXPECT_FALSE(probe.Closed(*link));
  EXPECT_EQ(a.CountLines("[P2P] Block deserialize failed, payload size=100", from), 10u) << a.Tail();
  EXPECT_TRUE(a.BlockCount());
}

TEST(MultiNodeFlood, OversizedLengthsCloseTheConnectionAtOnce) {
  NodeProcess a("A");
  ASSERT_TRUE(StartNode(a));
  PeerProbe probe;
  const uint32_t magic = probe.options().magic;
  struct Case {
    const char* command;
    uint32_t length;
  };
  for (const Case& k : {Case{"tx", 33'554'433}, Case{"block", 33'554'433}, Case{"block", kBlockCap + 1}}) {
    SCOPED_TRACE(std::string(k.command) + " " + std::to_string(k.length));
    auto l = probe.Connect(a.p2p_port(), "127.0.0.2");
    ASSERT_TRUE(l);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(probe.SendRaw(*l, FrameHeaderBytes(magic, k.command, k.length, {0, 0, 0, 0})));
    EXPECT_TRUE(probe.WaitClosed(*l, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  }
  EXPECT_TRUE(StillAnswers(a, probe));
}

}  // namespace
}  // namespace murn::kit
