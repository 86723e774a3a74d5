/*
 * Reads the optional pool key file into a key pair, telling a missing file apart from one that
 * cannot be read or parsed.
 */
#include "cli/node_keys.h"

#include <filesystem>

#include "cli/key_file.h"
#include "core/secret.h"

namespace murn::cli {

PoolKeyLoad LoadPoolKey(const std::string& path, RealKeyPair& out) {
  std::error_code ec;
  // An error from the existence check counts as Absent, because exists() with an error_code
  // answers false on failure.
  if (!std::filesystem::exists(path, ec)) return PoolKeyLoad::Absent;
  std::optional<std::string> content = ReadFileCapped(path);
  if (!content) return PoolKeyLoad::Refused;
  WipeOnExit<std::string> wipe(*content);
  return ParsePlainKeyText(*content, out) == PlainKeyFault::None ? PoolKeyLoad::Loaded : PoolKeyLoad::Refused;
}

}  // namespace murn::cli
