// The node's one-second main loop: peer keep-alive, the end of initial block
// download, validator endorsements and the status line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "core/keys.h"

namespace murn {
class MurnNode;
}  // namespace murn

namespace murn::cli {

// What start-up knows and the loop needs.
struct MainLoopContext {
  bool regtest = false;
  // Mining enabled for this run (the miner key below is then set).
  bool mining = false;
  // The network's peer port: the port of a --connect entry that names none.
  uint16_t network_port = 0;
  // The --connect entries, in command-line order.
  std::vector<std::string> connect;
  // The miner's key as start-up set it up; its payout script is the
  // --miner override when one was given.
  RealKeyPair miner_key;

  // Seams. Unset: std::cout, std::cerr, the system clock, g_shutdown and
  // one second.
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
  std::function<std::chrono::system_clock::time_point()> now;
  const std::atomic<bool>* stop = nullptr;
  std::chrono::milliseconds pass_interval{1000};
};

class KeepAlive;
class Endorser;

// One loop run. Tests drive Pass() directly; RunMainLoop drives it once a
// second. The destructor waits for keep-alive dials still in flight.
class MainLoop {
 public:
  MainLoop(MurnNode& node, MainLoopContext ctx);
  ~MainLoop();
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  void Pass();

  int tick() const { return tick_; }
  uint64_t consecutive() const { return consecutive_; }
  uint64_t last_endorsed_height() const;

 private:
  std::ostream& out() const;
  std::ostream& err() const;

  MurnNode& node_;
  MainLoopContext ctx_;
  int tick_ = 0;
  uint64_t consecutive_ = 0;
  uint64_t prev_ = 0;
  int stall_count_ = 0;
  bool keys_loaded_ = false;
  std::unique_ptr<KeepAlive> keep_alive_;
  std::unique_ptr<Endorser> endorser_;
};

// Runs passes until the stop flag is set; answers 0. Every keep-alive dial
// has ended when it returns.
int RunMainLoop(MurnNode& node, const MainLoopContext& ctx);

}  // namespace murn::cli
