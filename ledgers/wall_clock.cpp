/*
 * Supplies the default wall clock: system time in whole milliseconds since the Unix epoch.
 */
#include "ledgers/wall_clock.h"

#include <chrono>

namespace murn {

int64_t SystemClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace murn
