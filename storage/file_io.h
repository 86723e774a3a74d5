// Small POSIX file helpers of the flat-file store.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/bytes.h"

namespace murn::db {

// Appends `data` to the file at `path` (created when missing, mode 0644) and
// syncs it. Throws std::runtime_error "Cannot open block file: " + path when
// it cannot be opened and "Cannot write block file: " + path on a write,
// sync or close error.
void AppendAndSync(const std::string& path, const Bytes& data);

// Size of the file at `path`, or empty when it does not exist or is no file.
std::optional<uint64_t> RegularFileSize(const std::string& path);

}  // namespace murn::db
