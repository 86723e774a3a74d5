// A TCP listener on 127.0.0.1 that serves each accepted connection on a
// thread of its own, with a cap on open connections, a whole-request deadline
// and a stop that waits for every connection thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/compat_deadline_io.h"
#include "core/connection_registry.h"

namespace murn::compat {

struct ListenerLimits {
  size_t max_connections = 64;
  // From accept until the request must have been read in full.
  std::chrono::milliseconds request_deadline{10'000};
};

// Sent, without reading or waiting, to a connection beyond the cap.
inline constexpr char SERVICE_UNAVAILABLE_REPLY[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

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
  // connection threads are done. Safe to call more than once.
  void Stop();

  uint16_t BoundPort() const { return bound_port_.load(); }
  bool Running() const { return running_.load(); }
  // The system's reason the last Start failed (e.g. "Address already in
  // use"); empty after a successful one. Read on the thread that started it.
  const std::string& LastError() const { return last_error_; }
  size_t OpenConnections() const { return registry_.Count(); }

 private:
  void AcceptLoop();
  void Serve(int fd, SteadyTime deadline);

  std::atomic<bool> running_{false};
  std::atomic<uint16_t> bound_port_{0};
  int listen_sock_ = -1;
  bool started_ = false;
  std::string last_error_;
  std::thread accept_thread_;
  ListenerLimits limits_;
  Handler handler_;
  ConnectionRegistry registry_;
  std::mutex stop_mutex_;
};

}  // namespace murn::compat
