// The whole-text number readers and the JSON string escaper on arbitrary
// bytes: a number is answered only for a text that is one from end to end,
// and every escaped text is UTF-8 without control bytes or bare quotes.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json_text.h"
#include "rpc/number_param.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

std::string_view Trim(std::string_view t) {
  while (!t.empty() && IsBlank(t.front())) t.remove_prefix(1);
  while (!t.empty() && IsBlank(t.back())) t.remove_suffix(1);
  return t;
}

// Strict UTF-8 (no overlong forms, surrogates or code points past U+10FFFF).
bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    size_t len = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    uint32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string_view core = Trim(text);

  const murn::WholeParam whole = murn::ReadWholeParam(text);
  if (whole.status != murn::NumberStatus::kMalformed) {
    if (core.empty() || core.find_first_not_of("0123456789") != std::string_view::npos) std::abort();
  }
  const murn::RealParam real = murn::ReadRealParam(text);
  if (real.status != murn::NumberStatus::kMalformed) {
    if (core.find_first_not_of("0123456789+-.eE") != std::string_view::npos) std::abort();
    if (real.status == murn::NumberStatus::kOk && !std::isfinite(real.value)) std::abort();
  }
  // Digits without a leading zero are both kinds of number, and the same one.
  if (whole.status == murn::NumberStatus::kOk && core.size() < 16 && (core.size() == 1 || core[0] != '0')) {
    if (real.status != murn::NumberStatus::kOk || real.value != static_cast<double>(whole.value)) std::abort();
  }

  const std::string escaped = murn::JsonEscape(text);
  if (!ValidUtf8(escaped)) std::abort();
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (static_cast<unsigned char>(escaped[i]) < 0x20) std::abort();
    if (escaped[i] == '\\') {
      ++i;  // the escaped character
    } else if (escaped[i] == '"') {
      std::abort();
    }
  }
  return 0;
}
