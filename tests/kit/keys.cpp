/*
 * Derives deterministic test keys: the SHA-256 digest of a fixed seed text plus the key number
 * becomes the private key, and the public key and address follow from it.
 */
#include "kit/keys.h"

#include <string>

#include "core/address.h"
#include "core/sha256.h"

namespace murn::kit {

RealKeyPair TestKey(uint32_t n, bool testnet) {
  for (uint32_t attempt = 0;; ++attempt) {
    std::string seed = "murn kit key ";
    seed.append(std::to_string(n));
    if (attempt) {  // in the unlikely case the digest is no valid key
      seed.push_back('/');
      seed.append(std::to_string(attempt));
    }
    SHA256 sha;
    sha.update(reinterpret_cast<const uint8_t*>(seed.data()), seed.size());
    RealKeyPair kp;
    kp.privkey = sha.digest();
    // A digest that is no valid key sends the loop round again with "/1", "/2" and so on appended
    // to the seed; the loop only returns with a valid key.
    if (!IsValidPrivateKey(kp.privkey)) continue;
    kp.pubkey = DerivePublicKey(kp.privkey);
    kp.testnet = testnet;
    kp.address = PubKeyToAddress(kp.pubkey, testnet);
    return kp;
  }
}

}  // namespace murn::kit
