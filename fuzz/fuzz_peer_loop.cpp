// Arbitrary message sequences through a real peer loop on the small fuzz
// chain: no crash or hang, and the orphan pool and seen-cache stay within
// their bounds. Input: a flags byte (bit 0: synced), then records of a
// command index byte, a u16 little-endian length and that many payload bytes.
// Gossiped addresses get port 0, so that nothing is ever dialled.
#include <sys/socket.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "chain/mempool.h"
#include "core/compat_peer_socket.h"
#include "core/compat_socket.h"
#include "kit/chain_harness.h"
#include "kit/fuzz_chain.h"
#include "net/node_server.h"

namespace {

const char* const kCommands[] = {"version", "verack",  "ping",   "block",    "tx",     "getblocks",
                                 "inv",     "getdata", "getaddr", "mempool", "addr",   "solution",
                                 "comine",  "pong",    "reject",  "bogus"};
constexpr size_t kCommandCount = sizeof(kCommands) / sizeof(kCommands[0]);
// Input frames are written to the socket before the loop runs; they must fit
// its buffer.
constexpr size_t kMaxInput = 32 * 1024;

struct Fixture {
  std::unique_ptr<murn::kit::ChainHarness> h = murn::kit::MakeFuzzChain();
  murn::Mempool pool;
  std::unique_ptr<murn::net::NodeServer> server;
  uint64_t runs = 0;
  Fixture() {
    murn::net::g_suppress_sync = true;
    murn::net::NodeServer::Settings settings;
    settings.connection_timing.header_wait = std::chrono::milliseconds(20);
    settings.connection_timing.send_deadline = std::chrono::milliseconds(50);
    settings.peer_timing.answer_pause = std::chrono::milliseconds(0);
    settings.clock = [this] { return h->now.load(); };
    server = std::make_unique<murn::net::NodeServer>(0, 0x724D524E, &h->chain, &pool, std::move(settings));
    if (!server->Start()) std::abort();
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace murn;
  if (size == 0 || size > kMaxInput) return 0;
  Fixture& f = F();
  f.server->SetSynced((data[0] & 1) != 0);

  Bytes wire;
  size_t pos = 1;
  while (pos + 3 <= size) {
    const char* command = kCommands[data[pos] % kCommandCount];
    const size_t len = std::min<size_t>(data[pos + 1] | (size_t{data[pos + 2]} << 8), size - pos - 3);
    P2PMessage m{f.server->Magic(), command, Bytes(data + pos + 3, data + pos + 3 + len)};
    if (m.command == "addr") {
      // Port 0 is never dialled: gossip must not send the fuzzer anywhere.
      for (size_t at = 1; at + 6 <= m.payload.size(); at += 6) m.payload[at + 4] = m.payload[at + 5] = 0;
    }
    const Bytes frame = m.Serialize();
    wire.insert(wire.end(), frame.begin(), frame.end());
    pos += 3 + len;
  }

  int a = -1, b = -1;
  if (!compat::MakeSocketPair(a, b)) std::abort();
  compat::SetSendBuffer(b, 1 << 20);
  compat::SetRecvBuffer(b, 1 << 20);
  if (!wire.empty() && !compat::SendAll(b, wire.data(), wire.size())) std::abort();
  ::shutdown(b, SHUT_WR);  // the loop ends once it has read everything; answers still arrive
  auto conn = std::make_shared<net::Connection>(a, "10.9.9.9", 9, true);
  conn->timing_ = f.server->GetSettings().connection_timing;
  // A fresh id each run, so that the rate window never fills across inputs.
  f.server->HandlePeer(conn, "10.9.9.9:" + std::to_string(++f.runs), true);
  compat::CloseSocket(b);

  const auto orphans = f.server->OrphanStats();
  if (orphans.blocks > 2'000 || orphans.bytes > 64ull * 1024 * 1024) std::abort();
  if (f.server->SeenStats().entries > net::SeenCache::MAX_ENTRIES) std::abort();
  return 0;
}
