// The system's cryptographic random source.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace murn::compat {

// Fills out[0..len) from the kernel's generator. False on failure; callers
// throw their own error text.
bool RandomBytes(uint8_t* out, size_t len);

// Test seam: while set, RandomBytes answers this function's result instead.
// Pass an empty function to restore the system source.
void SetRandomSourceForTesting(std::function<bool(uint8_t*, size_t)> source);

}  // namespace murn::compat
