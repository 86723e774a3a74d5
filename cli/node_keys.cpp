#include "cli/node_keys.h"

#include <filesystem>
#include <vector>

#include "cli/key_file.h"
#include "core/address.h"
#include "core/hex.h"
#include "core/secret.h"

namespace murn::cli {
namespace {

std::string_view WithoutCr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

PlainKeyFault ParsePlainKeyText(std::string_view text, RealKeyPair& out) {
  std::vector<std::string_view> lines = SplitLines(text);
  if (lines.size() < 3) return PlainKeyFault::Malformed;
  const std::string_view priv_hex = WithoutCr(lines[0]);
  const std::string_view pub_hex = WithoutCr(lines[1]);
  const std::string_view address = TrimView(lines[2]);

  RealKeyPair pair;
  WipeOnExit<Bytes32> wipe(pair.privkey);
  if (!ParsePrivateKeyHex(priv_hex, pair.privkey)) return PlainKeyFault::Malformed;
  std::optional<Bytes> stated_pub = pub_hex.size() == 66 ? TryParseHex(pub_hex) : std::nullopt;
  if (!stated_pub) return PlainKeyFault::Malformed;

  pair.pubkey = DerivePublicKey(pair.privkey);
  if (!std::equal(stated_pub->begin(), stated_pub->end(), pair.pubkey.begin())) return PlainKeyFault::Mismatch;
  const Bytes own_script = pair.GetP2PKHScript();
  if (AddressToScript(address) != own_script) return PlainKeyFault::Mismatch;

  out.privkey = pair.privkey;
  out.pubkey = pair.pubkey;
  out.address = std::string(address);
  out.testnet = false;
  out.script.clear();
  return PlainKeyFault::None;
}

PoolKeyLoad LoadPoolKey(const std::string& path, RealKeyPair& out) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return PoolKeyLoad::Absent;
  std::optional<std::string> content = ReadFileCapped(path);
  if (!content) return PoolKeyLoad::Refused;
  WipeOnExit<std::string> wipe(*content);
  return ParsePlainKeyText(*content, out) == PlainKeyFault::None ? PoolKeyLoad::Loaded : PoolKeyLoad::Refused;
}

}  // namespace murn::cli
