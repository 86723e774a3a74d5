// Owner-only and crash-safe file writes for keys, tokens and indexes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/bytes.h"

namespace murn::compat {

// chmod 0600. Silent: a missing path or a refusal leaves things as they were.
void RestrictFileToOwner(const std::string& path);

enum class IfExists { Replace, Refuse };

// Replaces path with bytes so that readers see either the old file or the
// whole new one. The data goes to a new temporary file beside the target,
// created with `mode` (so a secret is never readable by others, not even
// briefly; the umask still applies), is synced, renamed over the target, and
// the folder is synced. A symbolic link at path is replaced, not followed.
// On failure the old file is untouched, no temporary is left behind, and
// false is answered with the reason in *error when error is given and the
// cause in errno.
// IfExists::Refuse checks and writes in one step: the synced temporary is
// linked to path, which fails with EEXIST when anything (a symbolic link
// included) is there already, so of concurrent writers exactly one wins.
bool WriteFileAtomic(const std::string& path, const uint8_t* data, size_t len, uint32_t mode,
                     std::string* error = nullptr, IfExists if_exists = IfExists::Replace);
inline bool WriteFileAtomic(const std::string& path, std::string_view bytes, uint32_t mode,
                            std::string* error = nullptr, IfExists if_exists = IfExists::Replace) {
  return WriteFileAtomic(path, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), mode, error,
                         if_exists);
}
inline bool WriteFileAtomic(const std::string& path, const Bytes& bytes, uint32_t mode,
                            std::string* error = nullptr, IfExists if_exists = IfExists::Replace) {
  return WriteFileAtomic(path, bytes.data(), bytes.size(), mode, error, if_exists);
}

}  // namespace murn::compat
