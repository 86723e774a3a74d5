/*
 * Routes SIGINT, SIGTERM and SIGHUP to one process-wide flag and ignores SIGPIPE. The same
 * three-signal set serves the scoped blocker, which keeps the thread's previous mask in a raw
 * buffer and restores it, and the permanent per-thread block.
 */
#include "core/compat_signals.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>

namespace murn::compat {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is written from a signal handler");
// saved_ is a 128-byte array, so the sigset_t copied into it by memcpy must fit.
static_assert(sizeof(sigset_t) <= 128, "saved mask buffer too small");

std::atomic<bool>* g_stop_flag = nullptr;

// Only an atomic store, which the lock-free assertion above keeps usable in a handler; while the
// pointer is null the signal does nothing.
extern "C" void OnStopSignal(int) {
  if (g_stop_flag) g_stop_flag->store(true);
}

sigset_t StopSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void InstallStopHandlers(std::atomic<bool>* flag) {
  g_stop_flag = flag;
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

StopSignalsBlocked::StopSignalsBlocked() {
  sigset_t set = StopSet();
  sigset_t old;
  sigemptyset(&old);
  pthread_sigmask(SIG_BLOCK, &set, &old);
  std::memcpy(saved_, &old, sizeof old);
}

StopSignalsBlocked::~StopSignalsBlocked() {
  sigset_t old;
  std::memcpy(&old, saved_, sizeof old);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void BlockStopSignalsInThisThread() {
  sigset_t set = StopSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace murn::compat
