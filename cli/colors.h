// ANSI colours of the console output.
#pragma once

namespace murn::cli {

inline constexpr char GREY[] = "\033[90m";
inline constexpr char GREEN[] = "\033[32m";
inline constexpr char RED[] = "\033[31m";
inline constexpr char YELLOW[] = "\033[33m";
inline constexpr char CYAN[] = "\033[36m";
inline constexpr char BOLD[] = "\033[1m";
inline constexpr char GOLD[] = "\033[38;5;220m";
inline constexpr char RESET[] = "\033[0m";

}  // namespace murn::cli
