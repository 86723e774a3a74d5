// Protocol constants, the same on every network (amounts in base units).
#pragma once

#include <cstdint>

namespace murn {

inline constexpr uint64_t MURN_UNITS = 100'000'000;
inline constexpr uint64_t MAX_SUPPLY = 21'000'000;
inline constexpr uint64_t MAX_SUPPLY_UNITS = 2'100'000'000'000'000;
inline constexpr uint64_t BLOCK_REWARD_UNITS = 190'258'751;
inline constexpr uint64_t BLOCKS_PER_YEAR = 525'600;
inline constexpr uint64_t ANNUAL_EMISSION = 1'000'000;

}  // namespace murn
