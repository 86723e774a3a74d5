// Token operations as they travel in OP_RETURN text:
//   "MURN_TOKEN|" op "|" token "|" from "|" to "|" amount "|" memo
// with the amount in fixed notation, 8 decimals, C locale. Fields are not
// escaped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murn {

struct TokenOpData {
  std::string op;  // "MINT", "TRANSFER", "RAW_OPRETURN", or any other word
  std::string token;
  std::string from;
  std::string to;
  double amount = 0.0;  // token units
  std::string memo;     // for "RAW_OPRETURN" the whole payload
};

// "RAW_OPRETURN" encodes to its memo alone; every other op to the text form.
std::string EncodeTokenOp(const TokenOpData& op);
// Nothing for any text that is not a well-formed operation with a usable
// amount. Never throws.
std::optional<TokenOpData> DecodeTokenOp(std::string_view text);

// The amount as whole 1e-8 units, read exactly from its 8-decimal text form.
// Empty unless the amount is finite, positive after rounding and fits u64.
std::optional<uint64_t> TokenAmountUnits(double amount);

// "" when the operation may be queued, otherwise the reason.
std::string CheckTokenOp(const TokenOpData& op);

inline constexpr char TOKEN_OP_FORBIDDEN_CHAR[] = "Token operation field contains a forbidden character";
inline constexpr char TOKEN_OP_BAD_AMOUNT[] = "Invalid token amount (minimum 0.00000001)";
inline constexpr char TOKEN_OP_TOO_LONG[] = "Token operation too long (at most 251 bytes)";

}  // namespace murn
