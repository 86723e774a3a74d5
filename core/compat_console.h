// Console echo for passphrase and key prompts.
#pragma once

namespace murn::compat {

// Switch the terminal's echo of typed characters off or on. Only the ECHO
// flag changes, at once and without discarding typed-ahead input. Nothing
// happens when standard input is not a terminal. Calls do not nest: one
// ConsoleEchoOn undoes any number of ConsoleEchoOff.
void ConsoleEchoOff();
void ConsoleEchoOn();

}  // namespace murn::compat
