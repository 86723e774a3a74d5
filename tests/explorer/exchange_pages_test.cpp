/*
 * Checks the static exchange and token pages as plain text, without rendering or running them. The
 * first test requires every element id that the page scripts look up to occur exactly once. It
 * also requires the owner address to be embedded in the tokens page script and both refresh timers
 * to be present. The second test bounds the page texts: outside payment names appear only in one
 * fixed line, and the settlement notes say matching records trades only. It also requires every
 * font-family value to be one of four, and no data-to-markup call or absolute link on either page.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "explorer/exchange_pages.h"

namespace murn::explorer {
namespace {

// Counts overlapping hits, because each search restarts one character after the previous hit. For
// text "aaa" and what "aa" the result is 2.
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ExchangePages, ElementsTheScriptsAndTestsRelyOn) {
  const std::string& ex = ExchangePageContent();
  // The search includes the closing quote, so an id that is a prefix of a longer one (tk-price
  // inside tk-price-x) is not counted for it. Streaming the id names the one that failed.
  for (const char* id : {"tk-price", "tk-change", "tk-high", "tk-low", "tk-vol", "tk-bid", "tk-ask", "tk-spread",
                         "tk-time", "my-addr", "mm-side", "mm-amount", "mm-addr2", "mm-result", "ob-asks", "ob-mid",
                         "ob-bids", "ob-trades", "buy-price", "buy-amount", "buy-addr", "buy-cost", "buy-msg",
                         "sell-price", "sell-amount", "sell-addr", "sell-receive", "sell-msg", "open-orders"})
    EXPECT_EQ(Count(ex, std::string("id=\"") + id + "\""), 1u) << id;
  // The tokens page is built from the owner address it is given, and that text must come back
  // verbatim as the OWNER_ADDRESS string in its script.
  const std::string tok = TokensPageContent("MX7");
  for (const char* id : {"tk-supply", "tk-issuer", "bal-addr", "bal-result", "s-from", "s-to", "s-amount", "s-result",
                         "dep-addr", "dep-amount", "dep-result", "red-from", "red-amount", "red-memo", "red-result",
                         "tk-transfers"})
    EXPECT_EQ(Count(tok, std::string("id=\"") + id + "\""), 1u) << id;
  EXPECT_NE(tok.find("var OWNER_ADDRESS = 'MX7';"), std::string::npos);
  // The exchange page must poll through xRefresh every 5000 ms. For the tokens page only the
  // closing text of a 15000 ms timer is checked, whatever its callback.
  EXPECT_NE(ex.find("setInterval(xRefresh, 5000)"), std::string::npos);
  EXPECT_NE(tok.find("}, 15000);"), std::string::npos);
}

TEST(ExchangePages, TextsStayWithinTheirBounds) {
  const std::string& ex = ExchangePageContent();
  const std::string tok = TokensPageContent("MX7");
  // Outside names only in their fixed lines.
  EXPECT_EQ(Count(ex, "PayPal"), 1u);
  EXPECT_NE(ex.find("BTC · PayPal · Venmo · Zelle"), std::string::npos);
  // Counting over both pages joined means the single allowed hit is the fixed exchange line, so
  // the tokens page may not contain the name at all.
  EXPECT_EQ(Count(ex + tok, "Venmo"), 1u);
  EXPECT_EQ(Count(ex, "Bitcoin"), 0u);
  EXPECT_EQ(Count(ex + tok, "USDT"), 0u);
  EXPECT_NE(tok.find("Wrapped Bitcoin on the Murn blockchain"), std::string::npos);
  // Trades settle nothing, and the notes say so.
  EXPECT_NE(ex.find(">Matching records the trade only; the buyer sends the WBTC from a wallet.<"), std::string::npos);
  // Two separate notes are needed: in the first search the "<" right after "wallet." keeps it from
  // matching inside this longer note.
  EXPECT_NE(ex.find(">Matching records the trade only; the buyer sends the WBTC from a wallet. Redeem for real BTC "
                    "anytime.<"),
            std::string::npos);
  EXPECT_EQ(ex.find("deducted automatically"), std::string::npos);
  // Fonts: the layout's two stacks or generic families only.
  std::regex family("font-family:\\s*([^;\"}]+)");
  for (const std::string* page : {&ex, &tok}) {
    // Group 1 takes everything after "font-family:" up to a semicolon, double quote or closing
    // brace. This covers values in style attributes and in stylesheet rules alike, and any
    // trailing blank would make the value fail the comparison.
    for (std::sregex_iterator it(page->begin(), page->end(), family), end; it != end; ++it) {
      std::string v = (*it)[1].str();
      EXPECT_TRUE(v == "var(--font)" || v == "var(--sans)" || v == "monospace" || v == "sans-serif") << v;
    }
    // Data reaches the page as text only.
    EXPECT_EQ(page->find("innerHTML"), std::string::npos);
    EXPECT_EQ(page->find("insertAdjacentHTML"), std::string::npos);
    EXPECT_EQ(page->find("document.write"), std::string::npos);
    // Any "http" at all fails, so neither page can carry an absolute link or load anything from
    // another host.
    EXPECT_EQ(page->find("http"), std::string::npos);
  }
}

}  // namespace
}  // namespace murn::explorer
