#include "cli/key_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <utility>

#include "core/hex.h"
#include "core/secret.h"

namespace murn::cli {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsTrailingBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsLeadingBlank(char c) { return c == '\t' || c == ' '; }

}  // namespace

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsTrailingBlank(s.back())) s.remove_suffix(1);
  while (!s.empty() && IsLeadingBlank(s.front())) s.remove_prefix(1);
  return s;
}

bool ParsePrivateKeyHex(std::string_view text, Bytes32& out) {
  if (text.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    int hi = HexValue(text[2 * i]);
    int lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return IsValidPrivateKey(out);
}

std::optional<std::string> ReadFileCapped(const std::string& path, size_t limit) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return std::nullopt;
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  std::string content;
  content.reserve(4096);
  char chunk[4096];
  for (;;) {
    f.read(chunk, sizeof chunk);
    size_t got = static_cast<size_t>(f.gcount());
    if (f.bad() || content.size() + got > limit) {
      Wipe(content);
      Wipe(chunk, sizeof chunk);
      return std::nullopt;
    }
    if (content.size() + got > content.capacity()) {
      // Grow by hand so the old buffer is wiped, not left in freed memory.
      std::string bigger;
      bigger.reserve(std::max(content.capacity() * 2, content.size() + got));
      bigger.append(content);
      Wipe(content);
      content.swap(bigger);
    }
    content.append(chunk, got);
    if (got < sizeof chunk) break;
  }
  Wipe(chunk, sizeof chunk);
  return std::optional<std::string>(std::move(content));
}

bool LooksEncrypted(std::string_view content) {
  for (char ch : content) {
    unsigned char c = static_cast<unsigned char>(ch);
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\n' ||
                 c == '\r' || c == ' ';
    if (!plain) return true;
  }
  return false;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    lines.push_back(text.substr(0, lf));
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::string BuildMinerKeyText(const Bytes32& privkey, const Bytes33& pubkey, const std::string& address) {
  std::string text;
  text.reserve(64 + 66 + address.size() + 3);
  std::string hex = BytesToHex(privkey.data(), privkey.size());
  text.append(hex).append("\n");
  Wipe(hex);
  text.append(BytesToHex(pubkey.data(), pubkey.size())).append("\n");
  text.append(address).append("\n");
  return text;
}

bool ParseMinerKeyText(std::string_view text, RealKeyPair& pair) {
  std::vector<std::string_view> lines = SplitLines(text);
  std::string_view line1 = lines.size() > 0 ? lines[0] : std::string_view();
  std::string_view line3 = lines.size() > 2 ? lines[2] : std::string_view();
  if (line1.size() != 64) return false;
  Bytes32 key{};
  WipeOnExit<Bytes32> wipe_key(key);
  for (size_t i = 0; i < 32; ++i) {
    int hi = HexValue(line1[2 * i]);
    int lo = HexValue(line1[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  if (!IsValidPrivateKey(key)) return false;
  pair.pubkey = DerivePublicKey(key);
  pair.privkey = key;
  pair.address = std::string(TrimView(line3));
  return true;
}

std::string BuildKeyfileJson(const std::string& address, const Bytes32& privkey, const Bytes33& pubkey) {
  std::string json;
  json.reserve(300);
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
  return datadir + "/murn-wallet-" + address.substr(0, 8) + ".murn-keys";
}

std::string FindQuotedMember(std::string_view text, std::string_view name) {
  std::string quoted;
  quoted.reserve(name.size() + 2);
  quoted.append("\"").append(name).append("\"");
  size_t at = text.find(quoted);
  if (at == std::string_view::npos) return {};
  size_t colon = text.find(':', at);
  if (colon == std::string_view::npos) return {};
  size_t open = text.find('"', colon);
  if (open == std::string_view::npos) return {};
  size_t close = text.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  std::string value;
  value.reserve(std::max(SECRET_RESERVE, close - open));
  value.append(text.substr(open + 1, close - open - 1));
  return value;
}

std::string UnquoteKeyfilePath(std::string path) {
  auto enclosed = [&](char q) { return path.size() >= 2 && path.front() == q && path.back() == q; };
  if (enclosed('"')) path = path.substr(1, path.size() - 2);
  if (enclosed('\'')) path = path.substr(1, path.size() - 2);
  return path;
}

}  // namespace murn::cli
