/*
 * Splits a time_t into local hour, minute and second with the reentrant localtime_r.
 */
#include "core/compat_time.h"

#include <time.h>

namespace murn::compat {

TimeOfDay LocalTimeOfDay(std::time_t t) {
  struct tm parts {};
  if (localtime_r(&t, &parts) == nullptr) return {};
  return {parts.tm_hour, parts.tm_min, parts.tm_sec};
}

}  // namespace murn::compat
