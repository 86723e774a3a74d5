/*
 * MainLoop owns a KeepAlive built from the --connect entries and an Endorser that shares the node
 * and the output streams. Each Pass reads the tip, redials peers and counts caught-up passes,
 * marking the node synced after three in a row. It loads the endorsement keys on the first pass,
 * endorses while mining and synced, and prints the status line. RunMainLoop sleeps through each
 * interval in 50 ms slices, so a stop ends it within about one slice.
 */
#include "cli/main_loop.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <thread>

#include "cli/caught_up.h"
#include "cli/endorsements.h"
#include "cli/keep_alive.h"
#include "cli/process_state.h"
#include "cli/status_line.h"
#include "core/secret.h"
#include "node/murn_node.h"

namespace murn::cli {

namespace {

constexpr std::chrono::milliseconds kStopPoll{50};

}  // namespace

// Both members are built from ctx_, which is declared earlier and already holds the moved context;
// `ctx` itself is empty by then.
MainLoop::MainLoop(MurnNode& node, MainLoopContext ctx)
    : node_(node),
      ctx_(std::move(ctx)),
      keep_alive_(std::make_unique<KeepAlive>(ctx_.connect, ctx_.network_port)),
      endorser_(std::make_unique<Endorser>(node, ctx_.miner_key, out(), err())) {}

// The Endorser zero-fills its own copy in its destructor, which runs after this body.
MainLoop::~MainLoop() { Wipe(ctx_.miner_key.privkey); }

std::ostream& MainLoop::out() const { return ctx_.out ? *ctx_.out : std::cout; }
std::ostream& MainLoop::err() const { return ctx_.err ? *ctx_.err : std::cerr; }

uint64_t MainLoop::last_endorsed_height() const { return endorser_->last_endorsed_height(); }

void MainLoop::Pass() {
  const uint64_t h = node_.Chain().TipHeight();
  net::NodeServer* server = node_.PeerServer();
  keep_alive_->Pass(server);
  ++tick_;

  const uint64_t peers = server ? server->ConnectedPeers() : 0;
  // Only a peer whose connection is still open counts.
  const uint64_t best_peer = server ? server->HighestOpenPeerHeight() : 0;
  if (IsCaughtUp(ctx_.regtest, ctx_.mining, peers, h, prev_, tick_, best_peer, stall_count_)) {
    ++consecutive_;
    // Any pass that is not caught up resets the run, and MarkSynced fires once.
    if (consecutive_ >= 3 && !node_.IsSynced()) {
      node_.MarkSynced();
      out() << "  [IBD complete] height=" << h << ". Mining active.\n";
      out().flush();
    }
  } else {
    consecutive_ = 0;
  }

  if (!keys_loaded_) {
    keys_loaded_ = true;
    endorser_->LoadKeys(ctx_.mining);
  }

  if (ctx_.mining && node_.IsSynced()) {
    try {
      endorser_->Pass(h);
    } catch (const std::exception& e) {
      // Retried on the next pass; the node itself runs on.
      err() << "  [endorse] " << e.what() << "\n";
    }
  }

  // prev_ starts at 0, so the first pass prints unless the tip is 0; after that, a pass prints
  // when the height changed and on every tenth tick.
  if (h != prev_ || tick_ % 10 == 0)
    PrintStatus(node_, ctx_.miner_key.address, ctx_.mining, out(),
                ctx_.now ? ctx_.now() : std::chrono::system_clock::now());
  prev_ = h;
}

int RunMainLoop(MurnNode& node, const MainLoopContext& ctx) {
  const std::atomic<bool>& stop = ctx.stop ? *ctx.stop : g_shutdown;
  MainLoop loop(node, ctx);
  while (!stop.load()) {
    // Slept in slices so a stop request ends the loop promptly.
    auto deadline = std::chrono::steady_clock::now() + ctx.pass_interval;
    // With the default 1000 ms this is about 20 slices; the last slice is shortened to the time
    // that remains.
    while (!stop.load() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kStopPoll,
                                                                              deadline - std::chrono::steady_clock::now()));
    // Checked again so that no pass runs after a stop arrived during the sleep.
    if (stop.load()) break;
    loop.Pass();
  }
  return 0;
}

}  // namespace murn::cli
