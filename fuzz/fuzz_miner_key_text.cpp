// The decrypted miner.key text: any bytes load into a key pair or are
// refused; a loaded key is always in range and matches its public key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cli/key_file.h"
#include "core/keys.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  murn::RealKeyPair pair;
  if (murn::cli::ParseMinerKeyText(text, pair)) {
    if (!murn::IsValidPrivateKey(pair.privkey) || murn::DerivePublicKey(pair.privkey) != pair.pubkey) std::abort();
  }
  murn::Bytes32 key{};
  murn::cli::ParsePrivateKeyHex(text, key);
  (void)murn::cli::TrimView(text);
  (void)murn::cli::LooksEncrypted(text);
  return 0;
}
