// A scripted peer for network tests. It keeps a regression-test chain of its
// own (blocks built with the kit's block maker: real coinbase split, real
// MurnHash nonces) and opens any number of links: dialled from 127.0.0.1,
// .2 or .3, or accepted on a listener of its own. On each link a reader
// thread counts and keeps the frames the other side sends and, unless told
// otherwise, answers like a node: "verack" to "version", "pong" to "ping",
// blocks to "getblocks" and "getdata". Anything can be sent, malformed
// frames included. Every address it uses or names lies in 127.0.0.0/8.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/block.h"
#include "core/keys.h"
#include "core/transaction.h"
#include "kit/chain_harness.h"
#include "net/inventory.h"
#include "net/p2p_message.h"

namespace murn::kit {

using namespace std::chrono_literals;

// A frame with a correct header around `payload`.
Bytes FrameBytes(uint32_t magic, const std::string& command, const Bytes& payload);
// Only a header, with whatever length and checksum are given.
Bytes FrameHeaderBytes(uint32_t magic, const std::string& command, uint32_t length,
                       std::array<uint8_t, 4> checksum);

// Payloads in the protocol's layouts.
Bytes VersionPayload(uint64_t height, int64_t unix_time = 0);
Bytes InvPayload(const std::vector<InvItem>& items);
// "addr": entries (a.b.c.d, port); every host must be a 127.0.0.x address.
Bytes AddrPayload(const std::vector<std::pair<std::string, uint16_t>>& entries);
Bytes SolutionPayload(const Bytes32& prev_hash, uint64_t height, uint32_t nonce, const Bytes& script);
Bytes COMinePayload(const Bytes32& prev_hash, uint64_t height, uint32_t nonce, const Bytes32& claimed,
                    const Bytes& script);

class PeerProbe {
 public:
  using LinkId = size_t;

  struct Options {
    uint32_t magic;
    // "verack" to "version", "pong" to "ping".
    bool auto_reply = true;
    // Blocks of the probe's active chain for "getblocks" (up to 500 after
    // the first known locator hash) and for "getdata".
    bool serve_blocks = true;
    // A 100 ms pause after every 50th block of an answer, as nodes do.
    bool pause_like_node = true;
    // Frames kept per link for Received(); counting goes on past it.
    size_t keep_bytes = 64u << 20;
    Options();
  };

  PeerProbe();
  explicit PeerProbe(Options options);
  // Closes every link and joins the threads.
  ~PeerProbe();
  PeerProbe(const PeerProbe&) = delete;
  PeerProbe& operator=(const PeerProbe&) = delete;

  // --- The probe's own chain (genesis inserted, real-time clock). ---
  ChainHarness& harness() { return *harness_; }
  // Builds a block as `plan` asks (default: on the active tip) and adds it
  // to the probe's chain; a block on another parent makes a side branch.
  Block Extend(BlockPlan plan = {});
  // n blocks on the active tip; returns them.
  std::vector<Block> ExtendBy(size_t n, const std::string& tag = "");
  // A block as `plan` asks, not added (an unknown parent gives an orphan).
  Block Build(BlockPlan plan = {});
  uint64_t TipHeight() const;
  Bytes32 TipHash() const;
  std::string TipHashHex() const;
  Bytes32 HashAt(uint64_t height) const;
  // Active block at a height (a copy).
  Block BlockAt(uint64_t height) const;
  // Signed spend of the probe miner's coinbase output at an active height:
  // `outputs` payees share its value less `fee` equally.
  Transaction SpendCoinbase(uint64_t height, const std::vector<RealKeyPair>& payees, uint64_t fee);
  // The key every probe coinbase pays.
  const RealKeyPair& miner() const { return harness_->miner; }

  // --- Links. ---
  // Dials 127.0.0.1:port from `source`; nullopt when refused.
  std::optional<LinkId> Connect(uint16_t port, const std::string& source = "127.0.0.1");
  // Accepts links on 127.0.0.1 (a port of its own); answers the port.
  uint16_t Listen();
  // Waits for the n-th accepted link (counting from 1).
  std::optional<LinkId> WaitAccepted(size_t n = 1, std::chrono::milliseconds limit = 30s);

  bool Send(LinkId link, const std::string& command, const Bytes& payload = {});
  bool SendMessage(LinkId link, const P2PMessage& message);
  // Any bytes at all.
  bool SendRaw(LinkId link, const Bytes& bytes);
  bool SendVersion(LinkId link, std::optional<uint64_t> height = std::nullopt);
  // "version" then the wait for "verack".
  bool Handshake(LinkId link, std::chrono::milliseconds limit = 30s);
  // Sends one block of the probe's chain (or any block) as "block".
  bool SendBlock(LinkId link, const Block& block);

  // Frames of a command received so far (all commands for "").
  size_t Count(LinkId link, const std::string& command = "") const;
  bool WaitCount(LinkId link, const std::string& command, size_t n, std::chrono::milliseconds limit = 30s);
  // Payloads kept of a command, oldest first.
  std::vector<Bytes> Received(LinkId link, const std::string& command) const;
  // Frames that failed the probe's own checks (wrong magic, checksum).
  size_t BadFrames(LinkId link) const;

  bool Closed(LinkId link) const;
  bool WaitClosed(LinkId link, std::chrono::milliseconds limit = 30s);
  void Close(LinkId link);
  // The reader stops and the socket stays open, unread: a peer that
  // stopped reading. The receive buffer is made small first.
  void StopReading(LinkId link);
  // The link's own address and port.
  std::string LocalAddress(LinkId link) const;
  uint16_t LocalPort(LinkId link) const;
  size_t LinkCount() const;

  // Whether this probe answers the other side itself. Answers are whole
  // frames, but a frame sent in pieces with SendRaw can be split by one:
  // turn them off for such links.
  void SetServeBlocks(bool on) { serve_blocks_ = on; }
  void SetAutoReply(bool on) { auto_reply_ = on; }

  const Options& options() const { return options_; }

 private:
  struct Link;
  Link& Get(LinkId link) const;
  LinkId AddLink(int fd, bool accepted);
  void ReaderLoop(Link& link);
  void OnFrame(Link& link, const std::string& command, const Bytes& payload);
  void ServeGetBlocks(Link& link, const Bytes& payload);
  void ServeGetData(Link& link, const Bytes& payload);
  bool SendBytes(Link& link, const Bytes& bytes);
  void AcceptLoop();

  Options options_;
  std::unique_ptr<ChainHarness> harness_;
  mutable std::mutex chain_mu_;  // the probe's chain is built and read under it
  std::atomic<bool> serve_blocks_;
  std::atomic<bool> auto_reply_;

  mutable std::mutex links_mu_;
  std::condition_variable links_cv_;
  std::vector<std::unique_ptr<Link>> links_;
  std::vector<LinkId> accepted_;
  int listen_fd_ = -1;
  std::thread accept_thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace murn::kit
