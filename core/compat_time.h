// Local wall-clock time of day.
#pragma once

#include <ctime>

namespace murn::compat {

struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// The local time of day at `t`, in the process's time zone; all zeros when
// the platform cannot convert it.
TimeOfDay LocalTimeOfDay(std::time_t t);

}  // namespace murn::compat
