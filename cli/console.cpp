/*
 * Wires Console to the process streams, skips the LF half of a CR LF Enter before reading a line,
 * and turns terminal echo off for an EchoOff object's lifetime.
 */
#include "cli/console.h"

#include <iostream>

#include "core/compat_console.h"

namespace murn::cli {

Console& StdConsole() {
  static Console console{std::cin, std::cout, std::cerr, true, false};
  return console;
}

bool ReadLine(Console& io, std::string& line) {
  line.clear();
  if (io.last_read_ended_cr) {
    io.last_read_ended_cr = false;
    if (io.in.peek() == '\n') io.in.get();
  }
  return static_cast<bool>(std::getline(io.in, line));
}

EchoOff::EchoOff(const Console& io) : active_(io.terminal) {
  if (active_) compat::ConsoleEchoOff();
}

EchoOff::~EchoOff() {
  if (active_) compat::ConsoleEchoOn();
}

}  // namespace murn::cli
