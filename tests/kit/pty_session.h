// A child process on a fresh pseudo-terminal, for tests of interactive
// console code: the child's controlling terminal, standard input, output and
// error are the pty's slave side; the test types into the master side, reads
// what the screen shows, and inspects the terminal settings. To run a
// program instead of a function, pass a body that calls execv (and returns
// 127 when that fails).
#pragma once

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iostream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace murn::kit {

class PtySession {
 public:
  // Forks; the child runs `body` and exits with its result.
  explicit PtySession(const std::function<int()>& body) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ < 0) throw std::runtime_error("forkpty failed");
    if (pid_ == 0) {
      int rc = body();
      std::cout.flush();
      std::cerr.flush();
      std::fflush(nullptr);
      _exit(rc);
    }
  }
  ~PtySession() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // Types bytes as if on the keyboard.
  void Send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = write(master_, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw std::runtime_error("write to pty failed");
      bytes.remove_prefix(static_cast<size_t>(n));
    }
  }

  // Waits until `text` appears in the output after the previous match; the
  // search then continues after it. False on time-out or when the child
  // closed the terminal without showing it.
  bool WaitFor(std::string_view text, int timeout_ms = 30000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      size_t at = output_.find(text, cursor_);
      if (at != std::string::npos) {
        cursor_ = at + text.size();
        return true;
      }
      if (!ReadSome(deadline)) return false;
    }
  }

  // Everything the screen has shown so far.
  const std::string& Output() const { return output_; }

  // The terminal settings as the child's side sees them.
  termios Settings() const {
    termios t{};
    if (tcgetattr(master_, &t) != 0) throw std::runtime_error("tcgetattr failed");
    return t;
  }
  bool EchoAndLinesOn() const {
    termios t = Settings();
    return (t.c_lflag & ECHO) && (t.c_lflag & ICANON);
  }

  // Waits for the child to end, collecting its output; the wait status, or
  // -1 when it is still running at the time-out.
  int Wait(int timeout_ms = 30000) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        // Whatever is still buffered in the terminal.
        while (ReadSome(std::chrono::steady_clock::now() + std::chrono::milliseconds(50))) {
        }
        return status;
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      ReadSome(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    }
  }

 private:
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{master_, POLLIN, 0};
    int r = poll(&p, 1, static_cast<int>(left.count()));
    if (r <= 0) return false;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO once the child side is closed
    output_.append(buf, static_cast<size_t>(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string output_;
  size_t cursor_ = 0;
};

}  // namespace murn::kit
