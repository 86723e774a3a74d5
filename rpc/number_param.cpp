/*
 * Reads RPC number parameters strictly. The text is trimmed of blanks, checked against a grammar,
 * then converted, and the result carries a status of ok, malformed or out of range. ReadRealParam
 * checks the JSON number grammar with IsJsonNumber before std::from_chars, and ReadWholeParam
 * allows only digits before ParseDecimal. Of the four wrappers, the OrThrow ones keep out-of-range
 * apart as std::out_of_range, while the Or ones fold it into invalid_argument.
 */
#include "rpc/number_param.h"

#include <charconv>
#include <stdexcept>
#include <system_error>

#include "core/decimal.h"

namespace murn {

namespace {

// These are the six characters the standard isspace treats as blanks in the C locale.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Advances `i` over one or more digits; false when there is none.
bool SkipDigits(std::string_view text, size_t& i) {
  const size_t from = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i > from;
}

// Walks the sign, integer part, fraction and exponent in turn: "-0.5e+3" passes, while "01", "1.",
// ".5" and "-" fail. "01" fails because the text continues after the lone 0.
bool IsJsonNumber(std::string_view t) {
  size_t i = 0;
  if (i < t.size() && t[i] == '-') ++i;
  if (i < t.size() && t[i] == '0') {
    ++i;
  } else if (!SkipDigits(t, i)) {
    return false;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!SkipDigits(t, i)) return false;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!SkipDigits(t, i)) return false;
  }
  return i == t.size();
}

}  // namespace

RealParam ReadRealParam(std::string_view text) {
  RealParam out;
  const std::string_view t = Trimmed(text);
  if (!IsJsonNumber(t)) return out;
  double value = 0;
  const auto res = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
  // A well-formed number beyond the double range, such as "1e400", lands here rather than being
  // reported as malformed.
  if (res.ec == std::errc::result_out_of_range) {
    out.status = NumberStatus::kOutOfRange;
    return out;
  }
  // The grammar above is a subset of what from_chars reads.
  if (res.ec != std::errc() || res.ptr != t.data() + t.size()) return out;
  out.status = NumberStatus::kOk;
  out.value = value;
  return out;
}

WholeParam ReadWholeParam(std::string_view text, uint64_t max) {
  WholeParam out;
  const std::string_view t = Trimmed(text);
  // Only digits pass, so "+5", "-1", "1.0" and "1 000" are all malformed.
  if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return out;
  const auto value = ParseDecimal(t, max);
  // When ParseDecimal gives no value, the text is reported as out of range, such as "300" with max
  // 255.
  if (!value) {
    out.status = NumberStatus::kOutOfRange;
    return out;
  }
  out.status = NumberStatus::kOk;
  out.value = *value;
  return out;
}

double ReadRealOrThrow(std::string_view text, const char* name) {
  const RealParam read = ReadRealParam(text);
  if (read.status == NumberStatus::kOutOfRange) throw std::out_of_range(name);
  if (read.status != NumberStatus::kOk) throw std::invalid_argument(name);
  return read.value;
}

uint64_t ReadWholeOrThrow(std::string_view text, const char* name, uint64_t max) {
  const WholeParam read = ReadWholeParam(text, max);
  if (read.status == NumberStatus::kOutOfRange) throw std::out_of_range(name);
  if (read.status != NumberStatus::kOk) throw std::invalid_argument(name);
  return read.value;
}

double ReadRealOr(std::string_view text, const char* invalid) {
  const RealParam read = ReadRealParam(text);
  // Unlike ReadRealOrThrow, this gives the same invalid_argument text for malformed and
  // out-of-range input.
  if (read.status != NumberStatus::kOk) throw std::invalid_argument(invalid);
  return read.value;
}

uint64_t ReadWholeOr(std::string_view text, const char* invalid, uint64_t max) {
  const WholeParam read = ReadWholeParam(text, max);
  if (read.status != NumberStatus::kOk) throw std::invalid_argument(invalid);
  return read.value;
}

}  // namespace murn
