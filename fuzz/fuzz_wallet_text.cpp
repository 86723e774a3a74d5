// The wallet manager's decrypted text: any bytes parse or are refused, and
// what parses serializes back to a text that parses to the same keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "cli/wallet_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::optional<murn::cli::WalletFile> w = murn::cli::WalletFile::ParseText(text);
  if (!w) return 0;
  std::optional<murn::cli::WalletFile> again = murn::cli::WalletFile::ParseText(w->Serialize());
  if (!again || again->keys.size() != w->keys.size() || again->testnet != w->testnet) std::abort();
  for (size_t i = 0; i < w->keys.size(); ++i)
    if (again->keys[i].privkey != w->keys[i].privkey || again->keys[i].address != w->keys[i].address) std::abort();
  return 0;
}
