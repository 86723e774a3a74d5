/*
 * Checks the text form of token operations. EncodeTokenOp writes a prefix and bar-separated fields
 * with the amount at eight decimals, and DecodeTokenOp splits and parses that text back.
 * TokenAmountUnits turns an amount into integer units, and CheckTokenOp returns an error text, or
 * an empty string when the operation passes. A RAW_OPRETURN operation skips the field form and
 * encodes to its memo alone. CommaLocale switches the process locale so the last test can show
 * that none of these functions depend on it.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <cmath>
#include <string>

#include "core/constants.h"
#include "core/token_op.h"

namespace murn {
namespace {

// A TRANSFER of WBTC from a to b, which the cases below change one field at a time.
TokenOpData Transfer(double amount = 2.0, std::string memo = "") {
  return TokenOpData{"TRANSFER", "WBTC", "a", "b", amount, std::move(memo)};
}

TEST(TokenOp, EncodeAndDecodeBack) {
  TokenOpData op = Transfer();
  std::string text = EncodeTokenOp(op);
  EXPECT_EQ(text, "MURN_TOKEN|TRANSFER|WBTC|a|b|2.00000000|");
  auto back = DecodeTokenOp(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->op, "TRANSFER");
  EXPECT_EQ(back->token, "WBTC");
  EXPECT_EQ(back->from, "a");
  EXPECT_EQ(back->to, "b");
  EXPECT_EQ(back->amount, 2.0);
  EXPECT_EQ(back->memo, "");

  EXPECT_EQ(EncodeTokenOp(Transfer(1.5, "hi")), "MURN_TOKEN|TRANSFER|WBTC|a|b|1.50000000|hi");
  EXPECT_EQ(EncodeTokenOp(Transfer(0.00000001)), "MURN_TOKEN|TRANSFER|WBTC|a|b|0.00000001|");
}

TEST(TokenOp, RoundsToEightDecimals) {
  std::string text = EncodeTokenOp(Transfer(0.123456789));
  // 0.123456789 rounds up at the eighth decimal to 0.12345679, and decoding returns that rounded
  // value.
  EXPECT_EQ(text, "MURN_TOKEN|TRANSFER|WBTC|a|b|0.12345679|");
  auto back = DecodeTokenOp(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->amount, 0.12345679);
}

TEST(TokenOp, RawPayloadEncodesToMemoAlone) {
  TokenOpData op{"RAW_OPRETURN", "ignored", "x|y", "z", -5.0, "X"};
  // With RAW_OPRETURN every field but the memo is ignored, even a bar in from or a negative
  // amount.
  EXPECT_EQ(EncodeTokenOp(op), "X");
  op.memo = "MURN_VAL|ENDORSE|abc";
  EXPECT_EQ(EncodeTokenOp(op), "MURN_VAL|ENDORSE|abc");
  // Anything but the exact word takes the text form.
  op.op = "raw_opreturn";
  EXPECT_EQ(EncodeTokenOp(op).rfind("MURN_TOKEN|raw_opreturn|", 0), 0u);
}

TEST(TokenOp, FieldSplitting) {
  // Rejected framings.
  for (const char* text : {" MURN_TOKEN|TRANSFER|WBTC|a|b|2|", "MURN_TOKEN", "MURN_TOKENTRANSFER|WBTC|a|b|2|",
                           "MURN_TOKEN|", "MURN_TOKEN|TRANSFER|WBTC|a|b", "MURN_TOKEN|TRANSFER|WBTC|a|2|",
                           "murn_token|TRANSFER|WBTC|a|b|2|"}) {
    // These fail because of a leading blank, a missing bar after the prefix, only four fields, an
    // empty amount field or a prefix in the wrong case.
    EXPECT_FALSE(DecodeTokenOp(text)) << text;
  }

  // Five fields after the prefix are enough, and the memo then defaults to empty.
  auto five = DecodeTokenOp("MURN_TOKEN|TRANSFER|WBTC|a|b|2");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->memo, "");

  auto eight = DecodeTokenOp("MURN_TOKEN|TRANSFER|WBTC|a|b|2|memo|seven|eight");
  ASSERT_TRUE(eight);
  // Fields past the sixth are dropped.
  EXPECT_EQ(eight->memo, "memo");

  // Empty fields between bars count; the op and addresses are taken as they stand.
  auto empties = DecodeTokenOp("MURN_TOKEN|||||3|");
  ASSERT_TRUE(empties);
  EXPECT_EQ(empties->op, "");
  EXPECT_EQ(empties->to, "");
  EXPECT_EQ(empties->amount, 3.0);
  EXPECT_EQ(empties->memo, "");

  // A trailing bar after an empty memo field adds nothing; one more empty
  // field is the memo.
  auto trailing = DecodeTokenOp("MURN_TOKEN|MINT|WBTC|a|b|2||");
  ASSERT_TRUE(trailing);
  EXPECT_EQ(trailing->memo, "");

  // Bytes that are not text survive in fields.
  const char raw[] = "MURN_TOKEN|MINT|WB\0TC|a|b|2|m\0m";
  std::string with_nul(raw, sizeof raw - 1);
  auto nul = DecodeTokenOp(with_nul);
  ASSERT_TRUE(nul);
  EXPECT_EQ(nul->token, std::string("WB\0TC", 5));
  EXPECT_EQ(nul->memo, std::string("m\0m", 3));
}

TEST(TokenOp, AmountParsing) {
  auto amount = [](const std::string& field) -> std::optional<double> {
    auto op = DecodeTokenOp("MURN_TOKEN|MINT|WBTC|a|b|" + field + "|");
    if (!op) return std::nullopt;
    return op->amount;
  };
  // Zero and negative values, non-finite, overflowing, subnormal and unparsable text all fail, and
  // so does any value that rounds to zero at eight decimals: 0.000000004 fails, while 0.000000005
  // rounds to 0.00000001 and passes; "0x" reads as 0.
  for (const char* bad : {"0", "-1", "nan", "NAN", "inf", "-inf", "infinity", "1e999", "abc", "", " ",
                          "1e-310", "1e-9", "0x", ".", "-0", "0.000000004"}) {
    EXPECT_FALSE(amount(bad)) << bad;
  }
  struct Good {
    const char* field;
    double value;
  } good[] = {
      {"1e-3", 0.001},  {"2.5abc", 2.5},  {"0x1p3", 8.0},     {"  7", 7.0},
      {"+4", 4.0},      {"1E2", 100.0},   {"0.000000005", 0.000000005},
      {"0.00000001", 1e-8}, {"12.5|", 12.5},
  };
  // Parsing takes leading blanks, a plus sign, exponents and hex floats, and ignores any text
  // after the number.
  for (const auto& g : good) {
    auto v = amount(g.field);
    ASSERT_TRUE(v) << g.field;
    EXPECT_EQ(*v, g.value) << g.field;
  }
}

TEST(TokenOp, AmountUnits) {
  struct Case {
    double amount;
    std::optional<uint64_t> units;
  } cases[] = {
      {2.0, 200'000'000},
      {0.00000001, 1},
      {0.123456789, 12'345'679},
      {0.1 + 0.2, 30'000'000},  // read from the text, not from the binary value
      {21'000'000.0, 2'100'000'000'000'000},
      {184467440737.0, 18'446'744'073'700'000'000u},
      {184467440738.0, std::nullopt},  // beyond u64 in units
      {1e300, std::nullopt},
      {1e-9, std::nullopt},
      {0.0, std::nullopt},
      {-1.0, std::nullopt},
      {NAN, std::nullopt},
      {INFINITY, std::nullopt},
  };
  // Units come from the eight-decimal text: 184467440737 gives 18,446,744,073,700,000,000, under
  // the u64 maximum, while 184467440738 would need 18,446,744,073,800,000,000 and gives nullopt.
  for (const auto& c : cases) EXPECT_EQ(TokenAmountUnits(c.amount), c.units) << c.amount;
}

TEST(TokenOp, CheckGivesItsTexts) {
  EXPECT_EQ(CheckTokenOp(Transfer()), "");

  for (const std::string& bad : {std::string("X|1000"), std::string("a\r"), std::string("a\nb"), std::string("a\0", 2)}) {
    TokenOpData to = Transfer();
    to.to = bad;
    // A bar, CR, LF or NUL is refused in to and in memo alike.
    EXPECT_EQ(CheckTokenOp(to), TOKEN_OP_FORBIDDEN_CHAR);
    TokenOpData memo = Transfer(2.0, bad);
    EXPECT_EQ(CheckTokenOp(memo), TOKEN_OP_FORBIDDEN_CHAR);
  }
  TokenOpData token = Transfer();
  token.token = "W|B";
  EXPECT_EQ(CheckTokenOp(token), "Token operation field contains a forbidden character");
  TokenOpData from = Transfer();
  from.from = "|";
  EXPECT_EQ(CheckTokenOp(from), TOKEN_OP_FORBIDDEN_CHAR);

  // Values too large (1e30) and values too small or not finite all give the one amount message.
  for (double bad : {0.0, -1.0, 1e-9, double(NAN), double(INFINITY), 1e30})
    EXPECT_EQ(CheckTokenOp(Transfer(bad)), "Invalid token amount (minimum 0.00000001)") << bad;

  // Exactly at the cap passes, one byte over fails.
  const size_t base = EncodeTokenOp(Transfer()).size();
  // A memo of MAX_TOKEN_OP_TEXT − base bytes fills the encoding to exactly the 251-byte cap.
  TokenOpData at = Transfer(2.0, std::string(MAX_TOKEN_OP_TEXT - base, 'm'));
  EXPECT_EQ(EncodeTokenOp(at).size(), 251u);
  EXPECT_EQ(CheckTokenOp(at), "");
  at.memo += 'm';
  EXPECT_EQ(EncodeTokenOp(at).size(), 252u);
  EXPECT_EQ(CheckTokenOp(at), "Token operation too long (at most 251 bytes)");
}

TEST(TokenOp, RawPayloadGetsOnlyTheLengthRule) {
  TokenOpData raw{"RAW_OPRETURN", "", "", "", 0.0, "MURN_VAL|ENDORSE|h|s"};
  EXPECT_EQ(CheckTokenOp(raw), "");
  // 251 bars pass in a raw memo, since raw text gets no character check.
  raw.memo = std::string(251, '|');
  EXPECT_EQ(CheckTokenOp(raw), "");
  raw.memo += '|';
  EXPECT_EQ(CheckTokenOp(raw), TOKEN_OP_TOO_LONG);
}

// Switches the process to a locale with "," as its decimal point: an
// installed one, or else one compiled into a temporary folder when the
// system has the locale sources. Restores "C" and LOCPATH afterwards.
class CommaLocale {
 public:
  CommaLocale() {
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8", "de_DE"}) {
      if (std::setlocale(LC_ALL, name)) {
        active_ = true;
        return;
      }
    }
    // With no installed locale found, it compiles de_DE into a temporary folder, but only if
    // localedef and its sources are present; otherwise active_ stays false and the test skips.
    if (::access("/usr/bin/localedef", X_OK) != 0 || ::access("/usr/share/i18n/locales/de_DE", R_OK) != 0) return;
    char tmpl[] = "/tmp/murn_locale_XXXXXX";
    if (!mkdtemp(tmpl)) return;
    // Set before localedef runs, so the destructor removes the folder even when compiling fails.
    dir_ = tmpl;
    std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir_ + "/de_DE.UTF-8' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    ::setenv("LOCPATH", dir_.c_str(), 1);
    // LOCPATH, set just above, lets setlocale find the locale compiled into the folder.
    active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
  }
  ~CommaLocale() {
    // Resets to "C" rather than to whatever locale was active before.
    std::setlocale(LC_ALL, "C");
    if (!dir_.empty()) {
      ::unsetenv("LOCPATH");
      std::error_code ec;
      std::filesystem::remove_all(dir_, ec);
    }
  }
  bool active() const { return active_; }

 private:
  bool active_ = false;
  std::string dir_;
};

// A locale with "," as its decimal point must change neither form.
TEST(TokenOp, IndependentOfProcessLocale) {
  CommaLocale locale;
  if (!locale.active()) GTEST_SKIP() << "no locale with a comma decimal point available";
  // Confirms that the decimal point really changed before testing anything.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  EXPECT_EQ(EncodeTokenOp(Transfer(0.123456789)), "MURN_TOKEN|TRANSFER|WBTC|a|b|0.12345679|");
  auto back = DecodeTokenOp("MURN_TOKEN|TRANSFER|WBTC|a|b|2.5|");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->amount, 2.5);
  EXPECT_EQ(TokenAmountUnits(1.5), 150'000'000u);
  EXPECT_EQ(CheckTokenOp(Transfer(0.0)), TOKEN_OP_BAD_AMOUNT);
}

}  // namespace
}  // namespace murn
