// Shared pieces of the front-end tests: scripted consoles and file helpers.
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "cli/console.h"
#include "core/bytes.h"

namespace murn::test {

// A console whose input is a fixed script and whose output is kept.
struct ScriptedConsole {
  explicit ScriptedConsole(const std::string& script) : in(script) {}
  std::istringstream in;
  std::ostringstream out;
  std::ostringstream err;
  cli::Console io{in, out, err, false, false};
};

inline std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline unsigned FileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Counts non-overlapping occurrences of `needle`.
inline size_t Count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace murn::test
