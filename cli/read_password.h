// Password entry one key at a time, with a star for every byte typed.
#pragma once

#include <optional>
#include <string>

#include "cli/console.h"

namespace murn::cli {

// Prints `prompt`, then reads keys without echo: CR or LF ends the read
// (an LF right after a CR that ended the previous read is skipped),
// Backspace (8) and Delete (127) erase the last byte and print "\b \b",
// other codes below 32 are ignored, and every other byte is kept and shown
// as '*'. Prints "\n" at the end. Nothing at end of input, which includes the
// terminal's end-of-input key. The answer is not trimmed; callers wipe it.
std::optional<std::string> ReadPassword(const std::string& prompt, Console& io);
std::optional<std::string> ReadPassword(const std::string& prompt);

}  // namespace murn::cli
