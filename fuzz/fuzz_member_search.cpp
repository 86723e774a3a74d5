// The keyfile member search and path unquoting over arbitrary text: the
// value found is always a piece of the input, never more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/key_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string value = murn::cli::FindQuotedMember(text, "privkey");
  if (value.size() > size || (!value.empty() && text.find(value) == std::string_view::npos)) std::abort();
  std::string path = murn::cli::UnquoteKeyfilePath(std::string(text));
  if (path.size() > size) std::abort();
  return 0;
}
