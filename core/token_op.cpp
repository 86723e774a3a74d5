#include "core/token_op.h"

#include <locale.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/constants.h"

namespace murn {

namespace {

constexpr char RAW_OPRETURN[] = "RAW_OPRETURN";
constexpr size_t MAX_FIELDS = 6;

// Fixed notation, 8 decimals, independent of the process locale. Large
// enough for the longest finite double.
std::string FormatAmount(double amount) {
  char buf[400];
  auto res = std::to_chars(buf, buf + sizeof buf, amount, std::chars_format::fixed, 8);
  if (res.ec != std::errc()) return "";
  return std::string(buf, res.ptr);
}

locale_t CLocale() {
  static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// strtod semantics (leading blanks, longest prefix, hex and exponent forms)
// in the C locale. Nothing when no number is there or the value is out of
// range, underflow included.
std::optional<double> ParseAmount(const std::string& field) {
  locale_t loc = CLocale();
  if (loc == static_cast<locale_t>(0)) return std::nullopt;
  const char* begin = field.c_str();
  char* end = nullptr;
  errno = 0;
  double v = strtod_l(begin, &end, loc);
  if (end == begin || errno == ERANGE) return std::nullopt;
  return v;
}

bool HasForbiddenChar(const std::string& s) {
  for (char c : s)
    if (c == '|' || c == '\r' || c == '\n' || c == '\0') return true;
  return false;
}

}  // namespace

std::string EncodeTokenOp(const TokenOpData& op) {
  if (op.op == RAW_OPRETURN) return op.memo;
  std::string out = TOKEN_OP_RETURN_PREFIX;
  for (const std::string* f : {&op.op, &op.token, &op.from, &op.to}) {
    out += *f;
    out += '|';
  }
  out += FormatAmount(op.amount);
  out += '|';
  out += op.memo;
  return out;
}

std::optional<TokenOpData> DecodeTokenOp(std::string_view text) {
  constexpr std::string_view prefix = TOKEN_OP_RETURN_PREFIX;
  if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = text.substr(prefix.size());

  // Split the way repeated getline(…, '|') does: empty fields count, a final
  // "|" opens no further field. Fields past the sixth are never used.
  std::vector<std::string> fields;
  size_t pos = 0;
  while (pos < rest.size() && fields.size() < MAX_FIELDS) {
    size_t bar = rest.find('|', pos);
    if (bar == std::string_view::npos) bar = rest.size();
    fields.emplace_back(rest.substr(pos, bar - pos));
    pos = bar + 1;
  }
  if (fields.size() < 5) return std::nullopt;

  std::optional<double> amount = ParseAmount(fields[4]);
  if (!amount || !std::isfinite(*amount) || *amount <= 0.0) return std::nullopt;
  // An amount too small to be written with 8 decimals would reach the ledger
  // as zero.
  if (!TokenAmountUnits(*amount)) return std::nullopt;

  TokenOpData op;
  op.op = std::move(fields[0]);
  op.token = std::move(fields[1]);
  op.from = std::move(fields[2]);
  op.to = std::move(fields[3]);
  op.amount = *amount;
  if (fields.size() > 5) op.memo = std::move(fields[5]);
  return op;
}

std::optional<uint64_t> TokenAmountUnits(double amount) {
  if (!std::isfinite(amount) || amount <= 0.0) return std::nullopt;
  std::string text = FormatAmount(amount);
  size_t dot = text.find('.');
  if (dot == std::string::npos || text.size() - dot - 1 != 8) return std::nullopt;
  uint64_t units = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i == dot) continue;
    char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (units > (UINT64_MAX - digit) / 10) return std::nullopt;
    units = units * 10 + digit;
  }
  if (units == 0) return std::nullopt;
  return units;
}

std::string CheckTokenOp(const TokenOpData& op) {
  if (op.op != RAW_OPRETURN) {
    for (const std::string* f : {&op.token, &op.from, &op.to, &op.memo})
      if (HasForbiddenChar(*f)) return TOKEN_OP_FORBIDDEN_CHAR;
    if (!TokenAmountUnits(op.amount)) return TOKEN_OP_BAD_AMOUNT;
  }
  if (EncodeTokenOp(op).size() > MAX_TOKEN_OP_TEXT) return TOKEN_OP_TOO_LONG;
  return "";
}

}  // namespace murn
