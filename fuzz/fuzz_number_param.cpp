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
  if (!murn::IsValidUtf8(escaped)) std::abort();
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
