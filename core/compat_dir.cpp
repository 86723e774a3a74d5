#include "core/compat_dir.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace murn::compat {

// Walks the path one component at a time and calls mkdir with mode 0700 on each growing prefix; an
// existing directory is passed over, and anything else at a prefix throws.
void CreateDirectoriesOwnerOnly(const std::string& path) {
  namespace fs = std::filesystem;
  if (path.empty()) return;
  fs::path target(path);
  fs::path prefix;
  for (const fs::path& part : target) {
    prefix /= part;
    // A trailing slash yields an empty last component.
    if (part.empty() || part == "/" || part == "." || part == "..") continue;
    if (::mkdir(prefix.c_str(), 0700) == 0) continue;
    int err = errno;
    std::error_code ec;
    if (err == EEXIST && fs::is_directory(prefix, ec)) continue;
    throw fs::filesystem_error("cannot create directory", prefix, std::error_code(err, std::generic_category()));
  }
}

}  // namespace murn::compat
