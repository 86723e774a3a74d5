#include "core/key_text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/address.h"
#include "core/hex.h"
#include "core/secret.h"

namespace murn {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsTrailingBlank(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool IsLeadingBlank(char c) { return c == '\t' || c == ' '; }

std::string_view WithoutCr(std::string_view line) {
  // Only one CR at the very end is removed; spaces stay, so a padded line fails the exact-length
  // checks.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::string_view TrimView(std::string_view s) {
  while (!s.empty() && IsTrailingBlank(s.back())) s.remove_suffix(1);
  while (!s.empty() && IsLeadingBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  // The loop ends once the text is used up, so "a\n" gives one line, and "a\n\nb" gives three with
  // an empty middle one.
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

bool ParsePrivateKeyHex(std::string_view text, Bytes32& out) {
  // Exactly 64 characters: no prefix, blanks or line end are allowed.
  if (text.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    int hi = HexValue(text[2 * i]);
    int lo = HexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    // Each pair of digits is one byte, high digit first: "3f" gives 0x3f.
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return IsValidPrivateKey(out);
}

std::optional<std::string> ReadFileCapped(const std::string& path, size_t limit, FollowLinks follow) {
  int flags = O_RDONLY | O_CLOEXEC;
  // O_NOFOLLOW makes open fail when the last path component is a symbolic link. O_NONBLOCK keeps
  // open from waiting on a FIFO, which the S_ISREG test then refuses.
  if (follow == FollowLinks::No) flags |= O_NOFOLLOW | O_NONBLOCK;
  const int fd = ::open(path.c_str(), flags);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // The test runs on the opened descriptor rather than the path, so the checked file is the one
  // that is read.
  const bool usable = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode) &&
                      (follow == FollowLinks::Yes || S_ISREG(st.st_mode));
  if (!usable) {
    ::close(fd);
    return std::nullopt;
  }
  std::string content;
  content.reserve(4096);
  char chunk[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // The cap is tested before appending, so a file of exactly `limit` bytes is kept and one byte
    // more is refused; a read error also drops what was read.
    if (n < 0 || content.size() + static_cast<size_t>(n) > limit) {
      ok = false;
      break;
    }
    if (n == 0) break;
    const auto got = static_cast<size_t>(n);
    if (content.size() + got > content.capacity()) {
      // Grow by hand so the old buffer is wiped, not left in freed memory.
      std::string bigger;
      // Doubles the capacity, or grows just enough for this chunk if doubling is too little.
      bigger.reserve(std::max(content.capacity() * 2, content.size() + got));
      bigger.append(content);
      Wipe(content);
      content.swap(bigger);
    }
    content.append(chunk, got);
  }
  ::close(fd);
  // The chunk held file bytes too.
  Wipe(chunk, sizeof chunk);
  if (!ok) {
    Wipe(content);
    return std::nullopt;
  }
  return std::optional<std::string>(std::move(content));
}

bool LooksEncrypted(std::string_view content) {
  for (char ch : content) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Any other byte, such as a tab or '-', is enough to answer true.
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '\n' ||
                 c == '\r' || c == ' ';
    if (!plain) return true;
  }
  return false;
}

std::string BuildMinerKeyText(const Bytes32& privkey, const Bytes33& pubkey, const std::string& address) {
  std::string text;
  // The reserve covers both hex lines, the address and three LFs, so appending never reallocates
  // and leaves no copy of the key behind.
  text.reserve(64 + 66 + address.size() + 3);
  std::string hex = BytesToHex(privkey.data(), privkey.size());
  text.append(hex).append("\n");
  // The temporary hex copy of the private key is cleared once it sits in text.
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

PlainKeyFault ParsePlainKeyText(std::string_view text, RealKeyPair& out) {
  std::vector<std::string_view> lines = SplitLines(text);
  if (lines.size() < 3) return PlainKeyFault::Malformed;
  const std::string_view priv_hex = WithoutCr(lines[0]);
  const std::string_view pub_hex = WithoutCr(lines[1]);
  const std::string_view address = TrimView(lines[2]);

  RealKeyPair pair;
  WipeOnExit<Bytes32> wipe(pair.privkey);
  if (!ParsePrivateKeyHex(priv_hex, pair.privkey)) return PlainKeyFault::Malformed;
  // Length is checked before parsing, so stated_pub holds 33 bytes when present; the std::equal
  // below relies on that against the 33-byte derived key.
  std::optional<Bytes> stated_pub = pub_hex.size() == 66 ? TryParseHex(pub_hex) : std::nullopt;
  if (!stated_pub) return PlainKeyFault::Malformed;

  pair.pubkey = DerivePublicKey(pair.privkey);
  // Well-formed but inconsistent lines give Mismatch rather than Malformed.
  if (!std::equal(stated_pub->begin(), stated_pub->end(), pair.pubkey.begin())) return PlainKeyFault::Mismatch;
  const Bytes own_script = pair.GetP2PKHScript();
  // pair.script is empty, so the address must map to the key's own P2PKH script.
  if (AddressToScript(address) != own_script) return PlainKeyFault::Mismatch;

  out.privkey = pair.privkey;
  out.pubkey = pair.pubkey;
  out.address = std::string(address);
  // Fields not read from the text are reset, so nothing from an earlier key stays in `out`.
  out.testnet = false;
  out.script.clear();
  return PlainKeyFault::None;
}

}  // namespace murn
