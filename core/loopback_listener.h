// A TCP listener on 127.0.0.1 whose worker threads each accept and serve one
// connection at a time, so that clients are served in parallel without a
// thread start per connection. A cap on open connections, where a new
// connection takes the slot of the one open longest without a complete
// request; a whole-request deadline; a stop that waits for every worker.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/compat_deadline_io.h"
#include "core/connection_registry.h"

namespace murn::compat {

inline constexpr char SERVICE_UNAVAILABLE_REPLY[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

struct ListenerLimits {
  size_t max_connections = 64;
  // From accept until the request must have been read in full.
  std::chrono::milliseconds request_deadline{10'000};
  // Sent, without reading or waiting, to a connection beyond the cap.
  std::string busy_reply = SERVICE_UNAVAILABLE_REPLY;
};

class LoopbackListener {
 public:
  // Serves one connection; the listener closes the socket afterwards.
  // `deadline` is the accept time plus the request deadline.
  using Handler = std::function<void(int fd, SteadyTime deadline)>;

  LoopbackListener() = default;
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  ~LoopbackListener();

  // Listens on 127.0.0.1:port (0 picks a free port) and starts accepting.
  // False when the port cannot be bound or the listener was started before.
  bool Start(uint16_t port, int backlog, ListenerLimits limits, Handler handler);
  // Stops accepting, wakes every open connection and waits until all
  // worker threads are done. Safe to call more than once.
  void Stop();
  // Called by the handler once the request has arrived in full: from then
  // on a new connection does not take this one's slot.
  void MarkRequestRead(int fd) { registry_.MarkRequestRead(fd); }

  uint16_t BoundPort() const { return bound_port_.load(); }
  bool Running() const { return running_.load(); }
  // The system's reason the last Start failed (e.g. "Address already in
  // use"); empty after a successful one. Read on the thread that started it.
  const std::string& LastError() const { return last_error_; }
  size_t OpenConnections() const { return registry_.Count(); }

 private:
  void WorkerLoop();
  // Adds a worker unless one is waiting in accept already or the pool is
  // full; called with workers_mutex_ held.
  void GrowLocked();
  void Serve(int fd, SteadyTime deadline);

  std::atomic<bool> running_{false};
  std::atomic<uint16_t> bound_port_{0};
  int listen_sock_ = -1;
  bool started_ = false;
  std::string last_error_;
  ListenerLimits limits_;
  // One worker more than the cap, so that one is always free to accept,
  // evict or refuse while the others serve.
  size_t max_workers_ = 1;
  mutable std::mutex workers_mutex_;
  std::vector<std::thread> workers_;
  size_t accepting_ = 0;  // workers waiting in (or about to enter) accept
  Handler handler_;
  ConnectionRegistry registry_;
  std::mutex stop_mutex_;
};

}  // namespace murn::compat
