// Refusal lines of the peer loop, bounded per peer and kind: a peer that
// sends junk without pause cannot flood the console (a loopback peer is
// never banned, so nothing else would stop it).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <utility>

namespace murn::net {

class RefusalLog {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t LINES_PER_WINDOW = 10;
  static constexpr std::chrono::seconds WINDOW{60};
  // Peer-and-kind windows kept at once; lines past it are dropped.
  static constexpr size_t MAX_WINDOWS = 4'096;

  // Writes `line` (a whole line with its end) unless `peer` already had
  // LINES_PER_WINDOW lines of `kind` in the current minute; those are
  // counted instead. The count of a minute that passed is printed as
  // "  [P2P] <peer>: N more "<kind>" lines suppressed" with the next line
  // of the same peer and kind, or by Flush.
  void Write(const std::string& peer, const std::string& kind, const std::string& line);
  // Prints the counts of every window that has ended, and forgets those
  // windows.
  void Flush();

  // Set before use; tests replace them.
  std::ostream* out_;
  std::function<Clock::time_point()> now_ = [] { return Clock::now(); };

  RefusalLog();

 private:
  struct Window {
    Clock::time_point start;
    size_t printed = 0;
    uint64_t suppressed = 0;
  };
  using Key = std::pair<std::string, std::string>;  // peer, kind
  void Emit(const std::string& text);
  void Summarise(const Key& key, const Window& w);
  void FlushLocked(Clock::time_point now);

  std::mutex mutex_;
  std::map<Key, Window> windows_;
};

}  // namespace murn::net
