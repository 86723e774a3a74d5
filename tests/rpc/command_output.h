// Runs a shell command for tests that drive an outside tool.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace murn::rpctest {

// The standard output of a shell command with line ends trimmed, or none
// when it fails.
inline std::optional<std::string> CommandOutput(const std::string& cmd) {
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return std::nullopt;
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  if (pclose(p) != 0) return std::nullopt;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace murn::rpctest
