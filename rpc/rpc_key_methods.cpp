// Key and address methods: fresh key pairs handed to the caller and kept
// nowhere, the address of a public key, address classification and
// multi-signature addresses. Every single-key address is in the main form.
#include <stdexcept>
#include <string>
#include <vector>

#include "core/address.h"
#include "core/base58.h"
#include "core/hex.h"
#include "core/keys.h"
#include "core/multisig.h"
#include "core/secret.h"
#include "rpc/json_builder.h"
#include "rpc/number_param.h"
#include "rpc/rpc_server.h"
#include "rpc/rpc_text.h"

namespace murn {

namespace {

// A fresh main-form key pair as {address, <priv_name>, <pub_name>}. The
// key's copies are wiped; only the answer holds it.
std::string FreshKeyAnswer(const char* priv_name, const char* pub_name) {
  RealKeyPair pair = GenerateKeyPair(false);
  WipeOnExit<Bytes32> wipe_key(pair.privkey);
  std::string priv_hex = BytesToHex(pair.privkey.data(), pair.privkey.size());
  WipeOnExit<std::string> wipe_hex(priv_hex);
  std::string quoted = JsonBuilder::SecretString(priv_hex);
  WipeOnExit<std::string> wipe_quoted(quoted);
  const std::string address = JsonBuilder::String(pair.address);
  const std::string pub = JsonBuilder::String(BytesToHex(pair.pubkey.data(), pair.pubkey.size()));
  return JsonBuilder::ObjectInPlace({{"address", address}, {priv_name, quoted}, {pub_name, pub}});
}

// Longer texts are refused before the decode, whose cost grows with the
// square of the length.
constexpr size_t kMaxAddressChars = 128;

// The text is named back only when short enough to quote (every address
// is): a private key pasted here is never handed back.
std::string ValidateAddress(const std::string& address) {
  uint8_t version = 0;
  Bytes payload;
  const bool decoded =
      address.size() <= kMaxAddressChars && Base58CheckDecode(address, version, payload) && payload.size() == 20;
  const char* network = "unknown";
  if (decoded && version == MAINNET_ADDRESS_VERSION) network = "mainnet";
  if (decoded && version == TESTNET_ADDRESS_VERSION) network = "testnet";
  const bool valid = std::string(network) != "unknown";
  return JsonBuilder::Object({{"isvalid", valid ? "true" : "false"},
                              {"address", JsonBuilder::String(Echoed(address))},
                              {"ismine", "false"},
                              {"network", JsonBuilder::String(network)}});
}

// Each pair of characters through std::stoi in base 16 (its own "stoi"
// error for a pair it cannot read), keeping the low eight bits.
Bytes33 PubKeyFromPairs(const std::string& hex) {
  Bytes33 key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return key;
}

}  // namespace

void RpcServer::RegisterKeyMethods() {
  Register("generatekey", [](const Params&) { return FreshKeyAnswer("private_key", "public_key"); });
  Register("getnewaddress", [](const Params&) { return FreshKeyAnswer("privkey", "pubkey"); });

  Register("getaddressfrompubkey", [](const Params& params) {
    if (params.empty()) throw std::invalid_argument("Missing pubkey_hex");
    if (params[0].size() != 66) throw std::invalid_argument("Public key must be 33 bytes (66 hex chars)");
    return JsonBuilder::Object(
        {{"address", JsonBuilder::String(PubKeyToAddress(PubKeyFromPairs(params[0]), false))}});
  });

  Register("validateaddress", [](const Params& params) {
    if (params.empty()) throw std::invalid_argument("Missing address");
    return ValidateAddress(params[0]);
  });

  Register("createmultisig", [](const Params& params) {
    if (params.size() < 3) throw std::invalid_argument("Usage: createmultisig <M> <pubkey1> <pubkey2> ...");
    const auto m = static_cast<uint32_t>(ReadWholeOrThrow(params[0], "stoul", UINT32_MAX));
    const std::vector<std::string> keys(params.begin() + 1, params.end());
    const MultiSig ms = CreateMultiSig(m, keys);
    return JsonBuilder::Object({{"address", JsonBuilder::String(ms.GetAddress(false))},
                                {"required", std::to_string(m)},
                                {"total", std::to_string(keys.size())}});
  });
}

}  // namespace murn
