// Signs a text as wallets sign governance texts: DER ECDSA over
// Hash256d(text) with the test kit's deterministic key n. Prints the key's
// main-network address, its public key hex and the signature hex on one
// line. For end-to-end scripts only: kit keys are public.
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/hash.h"
#include "core/hex.h"
#include "core/keys.h"
#include "kit/keys.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: murn-kit-sign KEY_NUMBER TEXT\n";
    return 2;
  }
  const auto n = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
  const murn::RealKeyPair key = murn::kit::TestKey(n, false);
  const std::string text = argv[2];
  const murn::Bytes32 digest = murn::Hash256d(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::cout << key.address << " " << murn::BytesToHex(key.pubkey.data(), key.pubkey.size()) << " "
            << murn::BytesToHex(murn::Sign(key.privkey, digest)) << "\n";
  return 0;
}
