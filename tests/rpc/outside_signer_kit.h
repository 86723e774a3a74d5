// Runs the Python signer outside the node on a prepared answer.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "command_output.h"
#include "kit/build_paths.h"

namespace murn::rpctest {

inline bool OutsideSignerAvailable() {
  return std::system("python3 -c 'import cryptography' >/dev/null 2>&1") == 0;
}

// "<signed hex> <txid>" from the signer, or "" when it fails. The prepared
// text goes through `scratch_file`.
inline std::string SignOutside(const std::string& prepared, const std::string& key_hex,
                               const std::string& scratch_file, bool high_s = false) {
  std::FILE* f = std::fopen(scratch_file.c_str(), "wb");
  if (!f) return "";
  std::fwrite(prepared.data(), 1, prepared.size(), f);
  std::fclose(f);
  const std::string cmd = std::string("python3 ") + kit::SourceDir() + "/tests/tools/outside_signer.py " + key_hex +
                          (high_s ? " --high-s" : "") + " < " + scratch_file;
  return CommandOutput(cmd).value_or("");
}

inline std::string SignedHex(const std::string& signed_line) { return signed_line.substr(0, signed_line.find(' ')); }
inline std::string SignedId(const std::string& signed_line) { return signed_line.substr(signed_line.find(' ') + 1); }

}  // namespace murn::rpctest
