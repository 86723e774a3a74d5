// Stop signals only raise the flag, interrupt a blocked read on the thread
// that takes them, and never reach threads started under the block.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

#include "core/compat_signals.h"

namespace murn::compat {
namespace {

std::atomic<bool> g_flag{false};

bool Blocked(int sig) {
  sigset_t now;
  pthread_sigmask(SIG_SETMASK, nullptr, &now);
  return sigismember(&now, sig) == 1;
}

TEST(StopSignals, RaiseTheFlagAndIgnorePipe) {
  InstallStopHandlers(&g_flag);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    g_flag = false;
    ASSERT_EQ(::raise(sig), 0);
    EXPECT_TRUE(g_flag.load()) << sig;
  }
  g_flag = false;
  ASSERT_EQ(::raise(SIGPIPE), 0);  // still alive
  EXPECT_FALSE(g_flag.load());
}

TEST(StopSignals, InterruptABlockedReadInsteadOfRestartingIt) {
  InstallStopHandlers(&g_flag);
  g_flag = false;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pthread_t reader_id = pthread_self();
  std::thread sender([reader_id] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    pthread_kill(reader_id, SIGINT);
  });
  char c;
  const ssize_t n = ::read(fds[0], &c, 1);  // nothing is ever written
  const int err = errno;
  sender.join();
  EXPECT_EQ(n, -1);
  EXPECT_EQ(err, EINTR);
  EXPECT_TRUE(g_flag.load());
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(StopSignals, ThreadsStartedUnderTheBlockNeverTakeThem) {
  InstallStopHandlers(&g_flag);
  g_flag = false;
  bool worker_blocked = false;
  std::thread worker;
  {
    StopSignalsBlocked quiet;
    EXPECT_TRUE(Blocked(SIGINT));
    worker = std::thread([&] { worker_blocked = Blocked(SIGINT) && Blocked(SIGTERM) && Blocked(SIGHUP); });
    // Raised while blocked: pending until the guard ends, then delivered here.
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_FALSE(g_flag.load());
  }
  EXPECT_TRUE(g_flag.load());
  EXPECT_FALSE(Blocked(SIGINT));
  worker.join();
  EXPECT_TRUE(worker_blocked);

  std::thread later([&] {
    BlockStopSignalsInThisThread();
    worker_blocked = Blocked(SIGHUP);
  });
  later.join();
  EXPECT_TRUE(worker_blocked);
}

}  // namespace
}  // namespace murn::compat
