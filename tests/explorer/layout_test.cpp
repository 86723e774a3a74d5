/*
 * Tests the HTML and script escaping tables and the page frame that HtmlWrap builds around
 * content. The layout tests save the global layout settings in SetUp and restore them in TearDown,
 * because HtmlWrap reads the values stored by SetLayoutSettings and one test changes them. One
 * test walks fragments that must appear in order in a wrapped document, and one checks which
 * sidebar entry and mobile tab each page key marks active. The last checks that configured links
 * and font links are written, escaped and placed before the inline styles.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "explorer/escaping.h"
#include "explorer/layout.h"

namespace murn::explorer {
namespace {

TEST(Escaping, HtmlAndScriptTables) {
  const std::vector<std::pair<std::string, std::string>> html = {
      {"a&b", "a&amp;b"}, {"<x>", "&lt;x&gt;"}, {"\"'", "&quot;&#39;"}, {"plain M1", "plain M1"}, {"", ""}};
  // Covers all five HTML-special characters, ordinary text left as is, and the empty string
  // staying empty.
  for (const auto& [in, out] : html) EXPECT_EQ(HtmlEscape(in), out) << in;
  const std::vector<std::pair<std::string, std::string>> js = {
      {"a\\b", "a\\\\b"},
      {"'\"", "\\'\\\""},
      {"</script>", "\\x3c/script\\x3e"},
      {"a\r\nb", "a\\r\\nb"},
      {"x\xE2\x80\xA8y\xE2\x80\xA9z", "x\\u2028y\\u2029z"},
      {"\xE2\x80\xA7", "\xE2\x80\xA7"},
      {"\xE2\x80", "\xE2\x80"},
  };
  for (const auto& [in, out] : js) EXPECT_EQ(JsEscape(in), out) << in;
}

class LayoutTest : public ::testing::Test {
 protected:
  // Copies the whole settings struct so TearDown can put it back even after a failed assertion.
  void SetUp() override { saved_ = CurrentLayoutSettings(); }
  void TearDown() override { SetLayoutSettings(saved_); }
  LayoutSettings saved_;
};

TEST_F(LayoutTest, DocumentOrder) {
  // The title gets " &mdash; MURN Explorer" appended, and the empty key selects the Dashboard
  // entry.
  const std::string doc = HtmlWrap("Exchange &mdash; MURN/WBTC", "<p id=\"page-content\">x</p>", "");
  const std::vector<std::string> order = {
      "<!DOCTYPE html>",
      "<html lang=\"en\">",
      "<meta charset=\"UTF-8\">",
      "width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no",
      "<title>Exchange &mdash; MURN/WBTC &mdash; MURN Explorer</title>",
      "rel=\"icon\" type=\"image/svg+xml\" href=\"data:image/svg+xml,",
      "rel=\"apple-touch-icon\" sizes=\"180x180\" href=\"/icon-192.png\"",
      "rel=\"manifest\" href=\"/manifest.json\"",
      "name=\"apple-mobile-web-app-capable\" content=\"yes\"",
      "name=\"apple-mobile-web-app-title\" content=\"Explorer\"",
      "<style>",
      "--bg:#020302",
      "</style>",
      "</head>",
      "<body>",
      "<div class=\"mob-header\"><a href=\"/\" class=\"mob-logo\">MURN<span>.</span></a></div>",
      "<nav id=\"explorer-mobile-nav\">",
      "<button class=\"mob-tab\" onclick=\"toggleExplorerMore()\">",
      "<div id=\"explorer-more-menu\">",
      "class=\"sidebar\"",
      "class=\"logo\">MURN<span>.</span></a><div class=\"logo-sub\">Block Explorer</div>",
      "<nav class=\"nav\">",
      "class=\"sidebar-btn\">Wallet</a>",
      "class=\"sidebar-btn sidebar-btn-em\">Buy MURN</a>",
      "<div class=\"main\"><div class=\"search-bar\"><input id=\"gsearch\"",
      "placeholder=\"Search block, tx, or address...\" autocomplete=\"off\"",
      "<button onclick=\"doSearch()\">&#9166;</button>",
      "<div class=\"container\">",
      "<p id=\"page-content\">x</p>",
      "<footer class=\"footer\" style=\"margin-left:240px\">",
      " &nbsp;&middot;&nbsp; ",
      "function doSearch()",
      "function fmt(",
      "function shortHash(",
      "function toggleExplorerMore()",
      "</script>",
      "</body>",
      "</html>",
  };
  // Each search starts where the previous fragment ended, so the list checks order as well as
  // presence; the first missing fragment stops the test.
  size_t at = 0;
  for (const std::string& piece : order) {
    const size_t found = doc.find(piece, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << piece;
    at = found + piece.size();
  }
  // Eight sidebar entries, four tabs and "More", six menu buttons.
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t p = 0; (p = doc.find(what, p)) != std::string::npos; p += what.size()) ++n;
    return n;
  };
  EXPECT_EQ(count("class=\"nav-item"), 8u);
  EXPECT_EQ(count("class=\"mob-tab"), 5u);
  EXPECT_EQ(count("class=\"mob-more-btn\""), 6u);
  // No font host configured: no font links at all.
  EXPECT_EQ(doc.find("preconnect"), std::string::npos);
}

TEST_F(LayoutTest, MarkingByKey) {
  struct Row {
    std::string key;
    std::vector<std::string> side;
    std::vector<std::string> tabs;
  };
  // Unknown keys such as "mining" mark nothing, and keys compare case-sensitively, so "Blocks"
  // marks nothing. "rules" and "tiers" mark a sidebar entry but no mobile tab.
  const std::vector<Row> rows = {
      {"", {"Dashboard"}, {"Home"}},
      {"rules", {"Rules"}, {}},
      {"validators", {"Validators"}, {"Validate"}},
      {"blocks", {"Blocks"}, {"Blocks"}},
      {"tiers", {"Tiers"}, {}},
      {"mining", {}, {}},
      {"Blocks", {}, {}},
  };
  for (const Row& r : rows) {
    const std::string doc = HtmlWrap("T", "", r.key);
    std::vector<std::string> side, tabs;
    // A label is the text from just after "</span> " (8 characters) up to the next "</a>". Each
    // search resumes at the label, so several active entries would all be collected.
    for (size_t p = 0; (p = doc.find("class=\"nav-item active\"><span class=\"nav-icon\">", p)) != std::string::npos;) {
      const size_t label = doc.find("</span> ", p) + 8;
      side.push_back(doc.substr(label, doc.find("</a>", label) - label));
      p = label;
    }
    for (size_t p = 0; (p = doc.find("class=\"mob-tab active\">", p)) != std::string::npos;) {
      // 24 is the length of "<span class=\"mob-label\">", so label points at the first character
      // of the tab's text.
      const size_t label = doc.find("<span class=\"mob-label\">", p) + 24;
      tabs.push_back(doc.substr(label, doc.find("</span>", label) - label));
      p = label;
    }
    EXPECT_EQ(side, r.side) << "key " << r.key;
    EXPECT_EQ(tabs, r.tabs) << "key " << r.key;
    // No key ever marks a More-menu button as active.
    EXPECT_EQ(doc.find("mob-more-btn active"), std::string::npos);
  }
}

TEST_F(LayoutTest, SettingsGiveTheLinksAndTheFontLinks) {
  LayoutSettings s;
  // Each setting has a distinct host, so its placement in the page can be told apart.
  s.wallet_url = "https://w.example/";
  s.buy_url = "https://b.example/buy?x=1&y=2";
  s.site_url = "https://site.example/home";
  s.font_stylesheet = "https://fonts.example/css2?family=JetBrains+Mono";
  SetLayoutSettings(s);
  const std::string doc = HtmlWrap("T", "", "");
  EXPECT_NE(doc.find("<a class=\"mob-more-btn\" href=\"https://w.example/\" target=\"_blank\""), std::string::npos);
  // The "&" in the buy URL comes out as "&amp;", so configured URLs are HTML-escaped inside
  // attributes and open in a new tab.
  EXPECT_NE(doc.find("href=\"https://b.example/buy?x=1&amp;y=2\" target=\"_blank\""), std::string::npos);
  // The vault entry stays a relative in-site link with no target attribute.
  EXPECT_NE(doc.find("<a class=\"mob-more-btn\" href=\"/vault\"><span"), std::string::npos);
  // The footer link text is only the host of site_url; the scheme and path are dropped.
  EXPECT_NE(doc.find(">site.example</a> &nbsp;&middot;&nbsp; "), std::string::npos);
  // The preconnect origin is the stylesheet URL cut down to its scheme and host.
  const size_t pre = doc.find("<link rel=\"preconnect\" href=\"https://fonts.example\" crossorigin>");
  const size_t sheet = doc.find("<link rel=\"stylesheet\" href=\"https://fonts.example/css2?family=JetBrains+Mono\" "
                                "media=\"print\" onload=\"this.media='all'\">");
  ASSERT_NE(pre, std::string::npos);
  ASSERT_NE(sheet, std::string::npos);
  // Preconnect comes first, then the stylesheet loaded as print media and switched to all on load,
  // and both come before the inline style block.
  EXPECT_LT(pre, sheet);
  EXPECT_LT(sheet, doc.find("<style>"));
}

}  // namespace
}  // namespace murn::explorer
