/*
 * Builds the wizard's keyfile JSON and its path, and pulls values and paths out of text the wizard
 * reads.
 */
#include "cli/key_file.h"

#include <algorithm>
#include <utility>

#include "core/hex.h"
#include "core/secret.h"

namespace murn::cli {

std::string BuildKeyfileJson(const std::string& address, const Bytes32& privkey, const Bytes33& pubkey) {
  std::string json;
  json.reserve(300);
  // The local hex copy is wiped after use, but the returned JSON still carries the private key.
  std::string hex = BytesToHex(privkey.data(), privkey.size());
  json.append("{\n");
  json.append("  \"version\": 1,\n");
  json.append("  \"address\": \"").append(address).append("\",\n");
  json.append("  \"privkey\": \"").append(hex).append("\",\n");
  json.append("  \"pubkey\": \"").append(BytesToHex(pubkey.data(), pubkey.size())).append("\",\n");
  json.append("  \"created\": \"miner-generated\"\n");
  json.append("}\n");
  Wipe(hex);
  return json;
}

std::string KeyfilePath(const std::string& datadir, const std::string& address) {
  // An address shorter than eight characters is used whole: "1abc" gives
  // "murn-wallet-1abc.murn-keys".
  return datadir + "/murn-wallet-" + address.substr(0, 8) + ".murn-keys";
}

std::string FindQuotedMember(std::string_view text, std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.append("\"").append(name).append("\"");
  size_t at = text.find(quoted);
  if (at == std::string_view::npos) return {};
  // The colon is searched for anywhere after the name, so `"privkey" x: "ab"` still yields ab.
  size_t colon = text.find(':', at);
  if (colon == std::string_view::npos) return {};
  size_t open = text.find('"', colon);
  if (open == std::string_view::npos) return {};
  size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  std::string value;
  // At least SECRET_RESERVE is reserved up front, so a value of that size is appended without
  // regrowing the buffer.
  value.reserve(std::max(SECRET_RESERVE, close - open));
  value.append(text.substr(open + 1, close - open - 1));
  return value;
}

std::string UnquoteKeyfilePath(std::string path) {
  auto enclosed = [&](char q) { return path.size() >= 2 && path.front() == q && path.back() == q; };
  if (enclosed('"')) path = path.substr(1, path.size() - 2);
  // Double quotes come off first: "'a b'" becomes 'a b' and then a b, while '"x"' loses only the
  // single quotes and keeps "x". A lone quote character is kept.
  if (enclosed('\'')) path = path.substr(1, path.size() - 2);
  return path;
}

}  // namespace murn::cli
