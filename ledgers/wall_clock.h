// The wall clock the engines read, injectable so tests can move time.
#pragma once

#include <cstdint>
#include <functional>

namespace murn {

// Milliseconds since the Unix epoch.
using WallClockMs = std::function<int64_t()>;

int64_t SystemClockMs();

}  // namespace murn
