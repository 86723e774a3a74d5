#include "core/loopback_listener.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/compat_socket.h"

namespace murn::compat {

LoopbackListener::~LoopbackListener() { Stop(); }

bool LoopbackListener::Start(uint16_t port, int backlog, ListenerLimits limits, Handler handler) {
  std::lock_guard<std::mutex> lock(stop_mutex_);
  if (started_) return false;
  InitNetwork();
  int fd = ListenTcp("127.0.0.1", port, backlog);
  if (fd < 0) {
    last_error_ = std::strerror(errno);
    return false;
  }
  last_error_.clear();
  started_ = true;
  listen_sock_ = fd;
  bound_port_ = compat::BoundPort(fd);
  limits_ = limits;
  handler_ = std::move(handler);
  running_ = true;
  try {
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  } catch (const std::system_error& e) {
    last_error_ = e.what();
    running_ = false;
    CloseSocket(listen_sock_);
    listen_sock_ = -1;
    return false;
  }
  return true;
}

void LoopbackListener::Stop() {
  std::lock_guard<std::mutex> lock(stop_mutex_);
  running_ = false;
  // shutdown() wakes the blocked accept(); close() alone would not on Linux.
  if (listen_sock_ >= 0) ShutdownSocket(listen_sock_);
  if (accept_thread_.joinable()) accept_thread_.join();
  if (listen_sock_ >= 0) {
    CloseSocket(listen_sock_);
    listen_sock_ = -1;
  }
  registry_.Close();
  registry_.WaitEmpty();
}

void LoopbackListener::AcceptLoop() {
  while (running_) {
    int fd = ::accept4(listen_sock_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (!running_) break;
      // Out of descriptors or a transient error: pause instead of spinning.
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (!running_) {
      CloseSocket(fd);
      break;
    }
    SteadyTime deadline = std::chrono::steady_clock::now() + limits_.request_deadline;
    switch (registry_.Add(fd, limits_.max_connections)) {
      case ConnectionRegistry::AddResult::kClosed:
        CloseSocket(fd);
        continue;
      case ConnectionRegistry::AddResult::kFull:
        SendNoWait(fd, reinterpret_cast<const uint8_t*>(SERVICE_UNAVAILABLE_REPLY),
                   std::strlen(SERVICE_UNAVAILABLE_REPLY));
        CloseSocket(fd);
        continue;
      case ConnectionRegistry::AddResult::kAdded:
        break;
    }
    try {
      std::thread([this, fd, deadline] { Serve(fd, deadline); }).detach();
    } catch (const std::system_error&) {
      registry_.Remove(fd);
      CloseSocket(fd);
    }
  }
}

void LoopbackListener::Serve(int fd, SteadyTime deadline) {
  try {
    handler_(fd, deadline);
  } catch (...) {
    // A failing handler costs its connection only.
  }
  // Last touch of the listener: Stop() may return and destroy it right after.
  registry_.Remove(fd);
  CloseSocket(fd);
}

}  // namespace murn::compat
