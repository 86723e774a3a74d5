/*
 * Implements the scripted test peer: frame and payload builders, a probe chain built under
 * chain_mu_, and per-link socket handling. Each link, whether dialled by Connect or taken by the
 * accept thread, gets a reader thread that reads a header, then the payload, checks magic and
 * checksum, and hands the frame to OnFrame. OnFrame counts and keeps the frame under the link's
 * mutex before any automatic answer is sent. Every write to a link goes through SendBytes under
 * send_mu, so answers from the reader and sends driven by the test never interleave their bytes.
 * The destructor stops the accept thread first, then shuts every link's socket so that all readers
 * exit before any descriptor is closed.
 */
#include "kit/peer_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <stdexcept>

#include "core/compat_peer_socket.h"
#include "core/compat_socket.h"
#include "core/hex.h"
#include "core/network_config.h"
#include "kit/spends.h"
#include "net/payloads.h"
#include "net/peer_manager.h"

namespace murn::kit {

namespace {

// Upper bound on blocks sent in answer to one getblocks.
constexpr size_t kMaxServe = 500;

uint64_t UnixNow() { return static_cast<uint64_t>(std::time(nullptr)); }

}  // namespace

// Layout: 4-byte little-endian magic, the command padded with zero bytes to COMMAND_SIZE (longer
// commands are cut), 4-byte little-endian length, then the checksum bytes exactly as given;
// nothing is checked, so mismatched headers can be built.
Bytes FrameHeaderBytes(uint32_t magic, const std::string& command, uint32_t length, std::array<uint8_t, 4> checksum) {
  Bytes out;
  AppendU32LE(out, magic);
  for (size_t i = 0; i < net::COMMAND_SIZE; ++i) out.push_back(i < command.size() ? static_cast<uint8_t>(command[i]) : 0);
  AppendU32LE(out, length);
  out.insert(out.end(), checksum.begin(), checksum.end());
  return out;
}

// Length and checksum are both computed from `payload`, so the header always matches what follows
// it.
Bytes FrameBytes(uint32_t magic, const std::string& command, const Bytes& payload) {
  Bytes out = FrameHeaderBytes(magic, command, static_cast<uint32_t>(payload.size()),
                               net::PayloadChecksum(payload.data(), payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

Bytes VersionPayload(uint64_t height, int64_t unix_time) {
  // Only the payload of the built message is kept; a unix_time of 0 means the current wall-clock
  // second.
  return PeerManager(0).BuildVersionMessage(unix_time ? unix_time : static_cast<int64_t>(UnixNow()), height).payload;
}

Bytes InvPayload(const std::vector<InvItem>& items) { return PeerManager(0).BuildInvMessage(items).payload; }

Bytes AddrPayload(const std::vector<std::pair<std::string, uint16_t>>& entries) {
  // The count is a single byte, hence the limit of 255; each entry adds 4 address bytes and a
  // 2-byte little-endian port, so two entries give 1 + 12 = 13 bytes.
  if (entries.size() > 255) throw std::invalid_argument("addr: at most 255 entries");
  Bytes out;
  AppendU8(out, static_cast<uint8_t>(entries.size()));
  for (const auto& [host, port] : entries) {
    std::array<uint8_t, 4> ip{};
    if (!compat::ParseIpv4(host, ip) || ip[0] != 127) throw std::invalid_argument("addr entries stay in 127/8");
    out.insert(out.end(), ip.begin(), ip.end());
    AppendU16LE(out, port);
  }
  return out;
}

Bytes SolutionPayload(const Bytes32& prev_hash, uint64_t height, uint32_t nonce, const Bytes& script) {
  return PeerManager(0).BuildSolutionMessage(prev_hash, height, nonce, script).payload;
}

Bytes COMinePayload(const Bytes32& prev_hash, uint64_t height, uint32_t nonce, const Bytes32& claimed,
                    const Bytes& script) {
  return PeerManager(0).BuildCOMineMessage(prev_hash, height, nonce, claimed, script).payload;
}

// Per-connection state: fd, accepted and the local address are set before the reader starts;
// closed and stop_reading are atomics polled by the reader; mu guards the counters and kept
// payloads, and cv wakes waiters when they change.
struct PeerProbe::Link {
  int fd = -1;
  bool accepted = false;
  std::string local_ip;
  uint16_t local_port = 0;
  std::mutex send_mu;
  std::atomic<bool> closed{false};
  std::atomic<bool> stop_reading{false};
  std::thread reader;

  mutable std::mutex mu;
  std::condition_variable cv;
  std::map<std::string, size_t> counts;
  size_t total = 0;
  size_t bad = 0;
  std::map<std::string, std::vector<Bytes>> kept;
  size_t kept_bytes = 0;
};

// The default magic is regtest's, matching the regtest chain the probe builds.
PeerProbe::Options::Options() : magic(RegtestConfig().magic) {}

PeerProbe::PeerProbe() : PeerProbe(Options{}) {}

PeerProbe::PeerProbe(Options options)
    : options_(options),
      harness_(std::make_unique<ChainHarness>(KitNet::Regtest)),
      serve_blocks_(options.serve_blocks),
      auto_reply_(options.auto_reply) {
  // The clock is set before genesis goes in, so the chain starts at the real time.
  harness_->now = UnixNow();
  harness_->InsertGenesis();
}

PeerProbe::~PeerProbe() {
  // stopping_ is set first so that AcceptLoop returns when the shut-down listener fails, instead
  // of sleeping and retrying.
  stopping_ = true;
  if (listen_fd_ >= 0) compat::ShutdownSocket(listen_fd_);
  if (accept_thread_.joinable()) accept_thread_.join();
  if (listen_fd_ >= 0) compat::CloseSocket(listen_fd_);
  // All links are marked closed and shut down before any join, so every reader's recv returns;
  // each fd is closed only after its reader has been joined, so no reader ever touches a closed
  // descriptor.
  std::vector<Link*> all;
  {
    std::lock_guard lock(links_mu_);
    for (auto& l : links_) all.push_back(l.get());
  }
  for (Link* l : all) {
    l->closed = true;
    ::shutdown(l->fd, SHUT_RDWR);
  }
  for (Link* l : all) {
    if (l->reader.joinable()) l->reader.join();
    ::close(l->fd);
  }
}

// --- Chain ---------------------------------------------------------------

Block PeerProbe::Extend(BlockPlan plan) {
  // Make and Accept run together under chain_mu_ with a fresh clock; a refused block throws with
  // the reason and the harness's error text.
  std::lock_guard lock(chain_mu_);
  harness_->now = UnixNow();
  Block b = harness_->Make(plan);
  const BlockVerdict v = harness_->Accept(b);
  if (!v.accepted) {
    throw std::runtime_error("probe block refused (" + std::string(RejectReasonText(v.reason)) +
                             "): " + harness_->err.Peek());
  }
  return b;
}

// Each block gets its own default plan with the same tag, so each one builds on the tip the
// previous one made.
std::vector<Block> PeerProbe::ExtendBy(size_t n, const std::string& tag) {
  std::vector<Block> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    BlockPlan plan;
    plan.tag = tag;
    out.push_back(Extend(plan));
  }
  return out;
}

// The block is made but never accepted, so the chain stays unchanged.
Block PeerProbe::Build(BlockPlan plan) {
  std::lock_guard lock(chain_mu_);
  harness_->now = UnixNow();
  return harness_->Make(plan);
}

uint64_t PeerProbe::TipHeight() const { return harness_->chain.TipHeight(); }
Bytes32 PeerProbe::TipHash() const { return harness_->chain.Tip().header.GetHash(); }
std::string PeerProbe::TipHashHex() const { return HashToHex(TipHash()); }
Bytes32 PeerProbe::HashAt(uint64_t height) const { return harness_->chain.GetBlock(height).header.GetHash(); }
Block PeerProbe::BlockAt(uint64_t height) const { return harness_->chain.GetBlock(height); }

// each = (value - fee) / payees, rounded down. For example, value 5000, fee 10 and 3 payees give
// 1663 each, and the input exceeds the outputs by 11 instead of 10.
Transaction PeerProbe::SpendCoinbase(uint64_t height, const std::vector<RealKeyPair>& payees, uint64_t fee) {
  if (payees.empty()) throw std::invalid_argument("SpendCoinbase needs a payee");
  const UTXO coin = harness_->MinerCoin(height);
  // The coin must be worth strictly more than the fee, so the subtraction below cannot wrap.
  if (coin.value <= fee) throw std::invalid_argument("coin too small for the fee");
  const uint64_t each = (coin.value - fee) / payees.size();
  std::vector<TxOutput> outs;
  for (const auto& p : payees) outs.push_back(PayTo(p, each));
  return SignedSpend({SpendInput{coin, harness_->miner}}, outs);
}

// --- Links ---------------------------------------------------------------

PeerProbe::Link& PeerProbe::Get(LinkId link) const {
  // The reference stays valid after the lock is dropped: links are never removed and live behind
  // unique_ptr, so growing links_ does not move them.
  std::lock_guard lock(links_mu_);
  if (link >= links_.size()) throw std::out_of_range("no such probe link");
  return *links_[link];
}

PeerProbe::LinkId PeerProbe::AddLink(int fd, bool accepted) {
  auto l = std::make_unique<Link>();
  l->fd = fd;
  l->accepted = accepted;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  // If getsockname fails, local_ip stays empty and local_port stays 0.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    l->local_ip = text;
    l->local_port = ntohs(local.sin_port);
  }
  // Reads wake up now and then to notice a close or a stop.
  compat::SetRecvTimeout(fd, 200);
  // Bounds how long a send to a peer that stopped reading can block before SendBytes fails.
  compat::SetSendTimeout(fd, 30'000);
  // The raw pointer is taken before the move; the Link object itself keeps its address.
  Link* raw = l.get();
  LinkId id;
  {
    std::lock_guard lock(links_mu_);
    id = links_.size();
    links_.push_back(std::move(l));
    // accepted_ records accepted links in arrival order for WaitAccepted.
    if (accepted) accepted_.push_back(id);
  }
  raw->reader = std::thread([this, raw] { ReaderLoop(*raw); });
  // Wakes WaitAccepted so it re-checks accepted_.
  links_cv_.notify_all();
  return id;
}

std::optional<PeerProbe::LinkId> PeerProbe::Connect(uint16_t port, const std::string& source) {
  // The source must begin with "127."; any other loopback source is bound before dialling, and
  // both paths give up after 5 s.
  if (source.rfind("127.", 0) != 0) throw std::invalid_argument("probe links stay in 127/8");
  const int fd = source == "127.0.0.1" ? compat::ConnectTcp("127.0.0.1", port, 5'000)
                                       : compat::ConnectTcpFrom(source, "127.0.0.1", port, 5'000);
  if (fd < 0) return std::nullopt;
  return AddLink(fd, false);
}

uint16_t PeerProbe::Listen() {
  // A second call returns the same port and starts no second accept thread.
  if (listen_fd_ >= 0) return compat::BoundPort(listen_fd_);
  // Port 0 lets the system choose; the listen backlog is 64.
  listen_fd_ = compat::ListenTcp("127.0.0.1", 0, 64);
  if (listen_fd_ < 0) throw std::runtime_error("probe cannot listen");
  accept_thread_ = std::thread([this] { AcceptLoop(); });
  return compat::BoundPort(listen_fd_);
}

void PeerProbe::AcceptLoop() {
  while (!stopping_) {
    std::string ip;
    uint16_t port = 0;
    // A failed accept is retried after 20 ms unless the destructor has set stopping_.
    const int fd = compat::AcceptTcp(listen_fd_, ip, port);
    if (fd < 0) {
      if (stopping_) return;
      std::this_thread::sleep_for(20ms);
      continue;
    }
    AddLink(fd, true);
  }
}

std::optional<PeerProbe::LinkId> PeerProbe::WaitAccepted(size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(links_mu_);
  // n counts from 1: n = 2 waits until two links have been accepted and answers accepted_[1].
  if (!links_cv_.wait_for(lock, limit, [&] { return accepted_.size() >= n; })) return std::nullopt;
  return accepted_[n - 1];
}

size_t PeerProbe::LinkCount() const {
  std::lock_guard lock(links_mu_);
  return links_.size();
}

// Loops until every byte is written; EINTR is retried, and MSG_NOSIGNAL turns a vanished peer into
// an error instead of SIGPIPE. On failure, including the 30 s timeout, part of the frame may
// already have been sent.
bool PeerProbe::SendBytes(Link& link, const Bytes& bytes) {
  std::lock_guard lock(link.send_mu);
  if (link.closed) return false;
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(link.fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool PeerProbe::SendRaw(LinkId link, const Bytes& bytes) { return SendBytes(Get(link), bytes); }

bool PeerProbe::Send(LinkId link, const std::string& command, const Bytes& payload) {
  return SendBytes(Get(link), FrameBytes(options_.magic, command, payload));
}

bool PeerProbe::SendMessage(LinkId link, const P2PMessage& message) {
  return SendBytes(Get(link), FrameBytes(message.magic, message.command, message.payload));
}

bool PeerProbe::SendVersion(LinkId link, std::optional<uint64_t> height) {
  // Without a height, the probe's current tip height is announced.
  return Send(link, "version", VersionPayload(height.value_or(TipHeight())));
}

bool PeerProbe::Handshake(LinkId link, std::chrono::milliseconds limit) {
  // Counting before sending means a verack that arrived earlier does not satisfy the wait; one
  // more is needed.
  const size_t before = Count(link, "verack");
  return SendVersion(link) && WaitCount(link, "verack", before + 1, limit);
}

bool PeerProbe::SendBlock(LinkId link, const Block& block) { return Send(link, "block", block.Serialize()); }

size_t PeerProbe::Count(LinkId link, const std::string& command) const {
  Link& l = Get(link);
  std::lock_guard lock(l.mu);
  if (command.empty()) return l.total;
  auto it = l.counts.find(command);
  return it == l.counts.end() ? 0 : it->second;
}

bool PeerProbe::WaitCount(LinkId link, const std::string& command, size_t n, std::chrono::milliseconds limit) {
  Link& l = Get(link);
  std::unique_lock lock(l.mu);
  // The predicate is re-checked on each notify from OnFrame or ReaderLoop, and holds at once if
  // the count has already been reached.
  return l.cv.wait_for(lock, limit, [&] {
    if (command.empty()) return l.total >= n;
    auto it = l.counts.find(command);
    return it != l.counts.end() && it->second >= n;
  });
}

std::vector<Bytes> PeerProbe::Received(LinkId link, const std::string& command) const {
  Link& l = Get(link);
  std::lock_guard lock(l.mu);
  auto it = l.kept.find(command);
  // Answers a copy, so the caller reads it outside the lock; the result is empty when nothing of
  // that command was kept.
  return it == l.kept.end() ? std::vector<Bytes>{} : it->second;
}

size_t PeerProbe::BadFrames(LinkId link) const {
  Link& l = Get(link);
  std::lock_guard lock(l.mu);
  return l.bad;
}

bool PeerProbe::Closed(LinkId link) const { return Get(link).closed.load(); }

bool PeerProbe::WaitClosed(LinkId link, std::chrono::milliseconds limit) {
  Link& l = Get(link);
  std::unique_lock lock(l.mu);
  return l.cv.wait_for(lock, limit, [&] { return l.closed.load(); });
}

void PeerProbe::Close(LinkId link) {
  Link& l = Get(link);
  // closed is set before the shutdown, so the reader's read_exact stops and SendBytes refuses
  // further writes.
  l.closed = true;
  ::shutdown(l.fd, SHUT_RDWR);
}

void PeerProbe::StopReading(LinkId link) {
  Link& l = Get(link);
  // With a small receive buffer, the other side's sends back up soon after reading stops; the
  // reader then sleeps instead of calling recv.
  compat::SetRecvBuffer(l.fd, 4096);
  l.stop_reading = true;
}

std::string PeerProbe::LocalAddress(LinkId link) const { return Get(link).local_ip; }
uint16_t PeerProbe::LocalPort(LinkId link) const { return Get(link).local_port; }

void PeerProbe::ReaderLoop(Link& link) {
  Bytes buf;
  // Fills exactly n bytes. It answers false on close, stop, end of stream or a hard error; EAGAIN
  // from the 200 ms receive timeout only loops back to re-check the flags.
  auto read_exact = [&](uint8_t* out, size_t n) {
    size_t got = 0;
    while (got < n) {
      if (link.closed || stopping_) return false;
      if (link.stop_reading) {
        std::this_thread::sleep_for(50ms);
        continue;
      }
      ssize_t r = ::recv(link.fd, out + got, n - got, 0);
      if (r > 0) {
        got += static_cast<size_t>(r);
      } else if (r == 0) {
        return false;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        return false;
      }
    }
    return true;
  };
  for (;;) {
    uint8_t header[net::FRAME_HEADER_SIZE];
    if (!read_exact(header, sizeof header)) break;
    net::FrameHeader h;
    // A header that fails the check is counted as bad and ends reading for good; the link is then
    // reported closed.
    if (net::ParseFrameHeader(header, sizeof header, options_.magic, h) != net::HeaderCheck::Ok) {
      std::lock_guard lock(link.mu);
      ++link.bad;
      break;
    }
    Bytes payload(h.length);
    // A zero-length payload skips the read; its checksum is still compared.
    if (h.length && !read_exact(payload.data(), payload.size())) break;
    if (net::PayloadChecksum(payload.data(), payload.size()) != h.checksum) {
      std::lock_guard lock(link.mu);
      ++link.bad;
      break;
    }
    OnFrame(link, h.command, payload);
  }
  {
    // closed is set under mu so that WaitClosed cannot check the flag and then miss the notify.
    std::lock_guard lock(link.mu);
    link.closed = true;
  }
  link.cv.notify_all();
}

void PeerProbe::OnFrame(Link& link, const std::string& command, const Bytes& payload) {
  // Counted on arrival, before any answer, so that counts say what the
  // other side had asked by the time it got what it wanted.
  {
    std::lock_guard lock(link.mu);
    ++link.counts[command];
    ++link.total;
    // keep_bytes is a per-link budget. With the default 64 MiB and 60 MiB already kept, a 5 MiB
    // payload is counted but not kept, while a later 1 MiB payload is still kept.
    if (link.kept_bytes + payload.size() <= options_.keep_bytes) {
      link.kept[command].push_back(payload);
      link.kept_bytes += payload.size();
    }
  }
  link.cv.notify_all();
  // Answers go out from the reader thread, so a slow send delays reading of the next frame.
  if (auto_reply_) {
    PeerManager pm(options_.magic);
    if (command == "version") SendBytes(link, pm.BuildVerackMessage().Serialize());
    if (command == "ping") SendBytes(link, pm.BuildPongMessage(net::ParsePingNonce(payload)).Serialize());
  }
  if (serve_blocks_) {
    if (command == "getblocks") ServeGetBlocks(link, payload);
    if (command == "getdata") ServeGetData(link, payload);
  }
}

void PeerProbe::ServeGetBlocks(Link& link, const Bytes& payload) {
  auto req = net::ParseGetBlocks(payload);
  if (!req) return;
  const Blockchain& chain = harness_->chain;
  // The first locator hash found in the chain decides the start; with none known, serving starts
  // at height 1.
  uint64_t start = 1;
  for (const auto& h : req->hashes) {
    if (auto b = chain.GetBlockByHash(h)) {
      start = b->height + 1;
      break;
    }
  }
  const bool has_stop = req->stop != Bytes32{};
  size_t sent = 0;
  // Example: a locator at height 10 and a tip at 700 send heights 11 to 510, which is 500 blocks
  // with ten 100 ms pauses. A block matching the stop hash is sent before the loop ends.
  for (uint64_t height = start; sent < kMaxServe && height <= chain.TipHeight(); ++height) {
    if (link.closed || stopping_) return;
    const Block b = chain.GetBlock(height);
    // Serving ends early when a send fails or the link closes.
    if (!SendBytes(link, FrameBytes(options_.magic, "block", b.Serialize()))) return;
    ++sent;
    if (options_.pause_like_node && sent % 50 == 0) std::this_thread::sleep_for(100ms);
    if (has_stop && b.header.GetHash() == req->stop) break;
  }
}

void PeerProbe::ServeGetData(Link& link, const Bytes& payload) {
  auto list = net::ParseInvList(payload);
  if (!list) return;
  PeerManager pm(options_.magic);
  for (const auto& item : list->items) {
    // Only block items are answered: a known hash gets its block, an unknown one a reject, and
    // other item types are skipped.
    if (item.type != InvType::BLOCK) continue;
    if (auto b = harness_->chain.GetBlockByHash(item.hash)) {
      SendBytes(link, FrameBytes(options_.magic, "block", b->Serialize()));
    } else {
      SendBytes(link, pm.BuildRejectMessage().Serialize());
    }
  }
}

}  // namespace murn::kit
