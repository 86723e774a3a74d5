// Private directories for key material.
#pragma once

#include <string>

namespace murn::compat {

// Creates `path` and every missing parent with mode 0700 (the umask still
// applies); folders that already exist keep their mode. Throws
// std::filesystem::filesystem_error when a folder cannot be created.
void CreateDirectoriesOwnerOnly(const std::string& path);

}  // namespace murn::compat
