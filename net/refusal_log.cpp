/*
 * Rate-limits refusal lines per (peer, kind): within each WINDOW, Write prints the first
 * LINES_PER_WINDOW lines and only counts the rest. A window's count is printed when the same key
 * writes after the window ends, or by Flush. Write and Flush take mutex_, and Emit, Summarise and
 * FlushLocked expect it already held.
 */
#include "net/refusal_log.h"

#include <iostream>

namespace murn::net {

RefusalLog::RefusalLog() : out_(&std::cerr) {}

void RefusalLog::Emit(const std::string& text) {
  // One write per line, so lines from different peers never interleave.
  out_->write(text.data(), static_cast<std::streamsize>(text.size()));
  out_->flush();
}

void RefusalLog::Summarise(const Key& key, const Window& w) {
  if (w.suppressed == 0) return;
  Emit("  [P2P] " + key.first + ": " + std::to_string(w.suppressed) + " more \"" + key.second +
       "\" lines suppressed\n");
}

void RefusalLog::FlushLocked(Clock::time_point now) {
  for (auto it = windows_.begin(); it != windows_.end();) {
    if (now - it->second.start < WINDOW) {
      ++it;
      continue;
    }
    Summarise(it->first, it->second);
    it = windows_.erase(it);
  }
}

void RefusalLog::Write(const std::string& peer, const std::string& kind, const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  const Clock::time_point now = now_();
  Key key{peer, kind};
  auto it = windows_.find(key);
  // An ended window is summarised and restarted in place, so the key stays in the map and counting
  // starts again from zero.
  if (it != windows_.end() && now - it->second.start >= WINDOW) {
    Summarise(it->first, it->second);
    it->second = Window{now};
  }
  if (it == windows_.end()) {
    // At the cap, ended windows are cleared first. If all 4,096 are still open, the line is
    // neither printed nor counted.
    if (windows_.size() >= MAX_WINDOWS) FlushLocked(now);
    if (windows_.size() >= MAX_WINDOWS) return;
    it = windows_.emplace(std::move(key), Window{now}).first;
  }
  Window& w = it->second;
  if (w.printed < LINES_PER_WINDOW) {
    ++w.printed;
    Emit(line);
  } else {
    ++w.suppressed;
  }
}

void RefusalLog::Flush() {
  std::lock_guard<std::mutex> lock(mutex_);
  FlushLocked(now_());
}

}  // namespace murn::net
