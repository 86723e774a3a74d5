// Keeps the --connect peers connected: each pass redials an entry whose
// connection is gone, on a thread of its own, so a pass never waits on a
// connect. At most one dial per entry is in flight.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace murn::net {
class NodeServer;
}  // namespace murn::net

namespace murn::cli {

class KeepAlive {
 public:
  // Entries whose port cannot be used are never dialled.
  KeepAlive(const std::vector<std::string>& entries, uint16_t default_port);
  // Waits for the dials still in flight.
  ~KeepAlive();
  KeepAlive(const KeepAlive&) = delete;
  KeepAlive& operator=(const KeepAlive&) = delete;

  // Starts a dial for every entry that has no open connection in `server`'s
  // peer table and no dial running. A null server does nothing.
  void Pass(net::NodeServer* server);
  // Waits for the dials in flight.
  void Join();

  // The dials started so far, finished or not.
  uint64_t dials_started() const { return dials_started_; }

 private:
  struct Entry {
    std::string host;
    uint16_t port = 0;
    std::thread dial;
    std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  };
  std::vector<Entry> entries_;
  uint64_t dials_started_ = 0;
};

}  // namespace murn::cli
