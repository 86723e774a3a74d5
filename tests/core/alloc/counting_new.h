// Global allocation counter of the allocation test executable.
#pragma once

namespace murn::test {
// Calls of any form of operator new so far, on every thread.
long AllocationCount();
}  // namespace murn::test
