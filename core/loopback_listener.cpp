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
  limits_ = std::move(limits);
  max_workers_ = limits_.max_connections + 1;
  handler_ = std::move(handler);
  std::lock_guard<std::mutex> workers_lock(workers_mutex_);
  running_ = true;
  GrowLocked();
  if (workers_.empty()) {
    last_error_ = "Cannot start a thread";
    running_ = false;
    CloseSocket(listen_sock_);
    listen_sock_ = -1;
    return false;
  }
  return true;
}

void LoopbackListener::Stop() {
  std::lock_guard<std::mutex> lock(stop_mutex_);
  {
    // Under the workers' lock, so no worker starts another after this.
    std::lock_guard<std::mutex> workers_lock(workers_mutex_);
    running_ = false;
  }
  // shutdown() wakes every blocked accept(); close() alone would not on Linux.
  if (listen_sock_ >= 0) ShutdownSocket(listen_sock_);
  registry_.Close();
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> workers_lock(workers_mutex_);
    done.swap(workers_);
  }
  for (std::thread& t : done) t.join();
  if (listen_sock_ >= 0) {
    CloseSocket(listen_sock_);
    listen_sock_ = -1;
  }
  registry_.WaitEmpty();
}

void LoopbackListener::GrowLocked() {
  if (!running_ || accepting_ > 0 || workers_.size() >= max_workers_) return;
  try {
    workers_.emplace_back([this] { WorkerLoop(); });
    ++accepting_;
  } catch (const std::system_error&) {
    // Out of threads: the workers there are go on serving.
  }
}

// Each worker is counted in accepting_ while it waits in accept.
void LoopbackListener::WorkerLoop() {
  for (;;) {
    int fd = running_ ? ::accept4(listen_sock_, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    const int err = errno;
    std::unique_lock<std::mutex> lock(workers_mutex_);
    --accepting_;
    if (!running_) {
      CloseSocket(fd);
      return;
    }
    if (fd < 0) {
      ++accepting_;
      lock.unlock();
      // Out of descriptors or a transient error: pause instead of spinning.
      if (err != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Someone must be accepting while this worker serves.
    GrowLocked();
    lock.unlock();
    SteadyTime deadline = std::chrono::steady_clock::now() + limits_.request_deadline;
    switch (registry_.Add(fd, limits_.max_connections)) {
      case ConnectionRegistry::AddResult::kClosed:
        CloseSocket(fd);
        break;
      case ConnectionRegistry::AddResult::kFull:
        SendNoWait(fd, reinterpret_cast<const uint8_t*>(limits_.busy_reply.data()), limits_.busy_reply.size());
        CloseSocket(fd);
        break;
      case ConnectionRegistry::AddResult::kAdded:
        Serve(fd, deadline);
        break;
    }
    lock.lock();
    ++accepting_;
  }
}

void LoopbackListener::Serve(int fd, SteadyTime deadline) {
  try {
    handler_(fd, deadline);
  } catch (...) {
    // A failing handler costs its connection only.
  }
  registry_.Remove(fd);
  CloseSocket(fd);
}

}  // namespace murn::compat
