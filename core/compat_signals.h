// Stop requests from the operating system: SIGINT, SIGTERM and SIGHUP only
// raise a flag, and SIGPIPE is ignored so a peer that hangs up cannot end
// the process.
#pragma once

#include <atomic>

namespace murn::compat {

// Installs the stop handlers (sigaction, no SA_RESTART: a read blocked on
// the thread that takes the signal fails with EINTR, which callers treat as
// end of input) and ignores SIGPIPE. The handler stores true into `flag`
// and does nothing else; `flag` must stay alive for the whole process and
// must be lock-free.
void InstallStopHandlers(std::atomic<bool>* flag);

// The three stop signals stay pending instead of reaching the calling
// thread while the guard lives; threads started meanwhile inherit the block
// and never see them. On destruction the previous mask comes back, and a
// stop that arrived meanwhile is delivered to the calling thread then.
class StopSignalsBlocked {
 public:
  StopSignalsBlocked();
  ~StopSignalsBlocked();
  StopSignalsBlocked(const StopSignalsBlocked&) = delete;
  StopSignalsBlocked& operator=(const StopSignalsBlocked&) = delete;

 private:
  unsigned char saved_[128];  // the previous sigset_t
};

// Blocks the stop signals in the calling thread for good (for worker
// threads started from a thread that still takes them).
void BlockStopSignalsInThisThread();

}  // namespace murn::compat
