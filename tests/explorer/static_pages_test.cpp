// The fixed pages, the web-app manifest, the icon and the Base64 decoder;
// the navigation marking and the page scripts of every page.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "explorer/base64.h"
#include "explorer_fixture.h"
#include "json_check.h"

namespace murn::explorer::testing {
namespace {

// The reflected CRC-32 that PNG chunks carry, computed bit by bit with no table. The register
// starts with all bits set and is inverted at the end.
uint32_t Crc32(const std::string& data) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) {
    c ^= b;
    // 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

// Reads four bytes at `at` as a big-endian value, the byte order of PNG lengths, sizes and CRCs.
// The caller must keep at + 4 within the string.
uint32_t Be32(const std::string& s, size_t at) {
  return static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8 |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// Padding ends decoding: "TQ==TWFu" gives only "M", and a leading "=" gives nothing. An unpadded
// tail still decodes, so "TQ" adds "M". "////" is 24 one bits, three 0xff bytes. "++++" repeats
// 111110 four times, giving 0xfb 0xef 0xbe.
TEST(Base64Decode, SkipsForeignCharactersAndStopsAtPadding) {
  struct Row {
    std::string in, out;
  };
  for (const Row& r : std::vector<Row>{{"", ""},
                                      {"TWFu", "Man"},
                                      {"TW\nFu", "Man"},
                                      {"T W\r\nF*u", "Man"},
                                      {"TWE=", "Ma"},
                                      {"TQ==", "M"},
                                      {"TQ==TWFu", "M"},
                                      {"=TWFu", ""},
                                      {"TWFuTQ", "ManM"},
                                      {"////", "\xff\xff\xff"},
                                      {"++++", "\xfb\xef\xbe"}}) {
    EXPECT_EQ(base64_decode(r.in), r.out) << r.in;
  }
}

class StaticPagesTest : public ExplorerFixture {};

// The body must equal ManifestText() byte for byte and be valid JSON. Between a fixed head and
// tail it must hold the SVG icon as a data address.
TEST_F(StaticPagesTest, ManifestIsTheExactValidObject) {
  const HttpResponse r = Get("/manifest.json");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.content_type, "application/json");
  EXPECT_EQ(r.body, ManifestText());
  EXPECT_TRUE(JsonCheck::Valid(r.body)) << r.body;
  const std::string head =
      "{\"name\":\"Murn Explorer\",\"short_name\":\"Explorer\",\"description\":\"Murn blockchain explorer\","
      "\"start_url\":\"/\",\"display\":\"standalone\",\"background_color\":\"#020302\",\"theme_color\":\"#32F06E\","
      "\"icons\":[{\"src\":\"/icon-192.png\",\"sizes\":\"192x192\",\"type\":\"image/png\",\"purpose\":\"any\"},"
      "{\"src\":\"data:image/svg+xml,";
  // rfind with start 0 returns 0 only when the body begins with head.
  ASSERT_EQ(r.body.rfind(head, 0), 0u);
  const std::string tail = "\",\"sizes\":\"any\",\"type\":\"image/svg+xml\",\"purpose\":\"any\"}]}";
  // Both asserts stop the test before the SVG slice below is cut using the head and tail lengths.
  ASSERT_EQ(r.body.substr(r.body.size() - tail.size()), tail);
  // The data address: no raw '#', quote, backslash or markup character.
  const std::string svg = r.body.substr(head.size(), r.body.size() - head.size() - tail.size());
  EXPECT_EQ(svg.find_first_of("#\"\\<>"), std::string::npos) << svg;
  // Markup characters appear percent-encoded, "%3E" and "%3C", since the raw ones are banned
  // above.
  for (const char* part : {"font-size='120'", "font-size='22'", "x='100' y='178'", "%3EEXPLORER%3C", "%3EM%3C"})
    EXPECT_NE(svg.find(part), std::string::npos) << part;
}

TEST_F(StaticPagesTest, IconIsOneChunkRgbaPngOf192Pixels) {
  const HttpResponse first = Get("/icon-192.png");
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.content_type, "image/png");
  const std::string& png = first.body;
  // A signature of 8 bytes, IHDR of 25, IEND of 12 and an empty IDAT of 12 add up to 57. Requiring
  // more means the IDAT carries data.
  ASSERT_GT(png.size(), 57u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  // Chunks: IHDR, one IDAT, IEND, each with a valid CRC.
  std::vector<std::string> kinds;
  size_t at = 8;
  // Each chunk takes 12 + len bytes: length, type, data and CRC. The CRC covers the type and the
  // data.
  while (at + 12 <= png.size()) {
    const uint32_t len = Be32(png, at);
    ASSERT_LE(at + 12 + len, png.size());
    const std::string kind = png.substr(at + 4, 4);
    kinds.push_back(kind);
    EXPECT_EQ(Crc32(png.substr(at + 4, 4 + len)), Be32(png, at + 8 + len)) << kind;
    if (kind == "IHDR") {
      EXPECT_EQ(len, 13u);
      // IHDR data starts at at + 8 with width and height, followed by the bit-depth and
      // colour-type bytes.
      EXPECT_EQ(Be32(png, at + 8), 192u);
      EXPECT_EQ(Be32(png, at + 12), 192u);
      EXPECT_EQ(png[at + 16], 8);  // depth
      EXPECT_EQ(png[at + 17], 6);  // RGBA
    }
    at += 12 + len;
  }
  // Landing exactly on the end means no stray bytes follow IEND.
  EXPECT_EQ(at, png.size());
  EXPECT_EQ(kinds, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // Decoded once: the same bytes, from the same buffer, on every request.
  const std::string* decoded = &IconPng();
  EXPECT_EQ(Get("/icon-192.png").body, png);
  EXPECT_EQ(&IconPng(), decoded);
}

// Title, active marking and the ids and texts each page carries.
TEST_F(StaticPagesTest, PagesTitlesMarkingAndIds) {
  WithRpc();
  // Two mined blocks give the block page and the miner's address page something to show.
  h_.MineBlocks(2);
  const std::string block = "/block/height/1";
  const std::string addr = "/address/" + h_.miner.address;
  struct Row {
    std::string path, title;
    std::vector<std::string> side, tabs;
    std::vector<std::string> ids;
  };
  // An empty side or tabs list means no item may be marked active. The address and block pages
  // mark their parent section.
  const std::vector<Row> rows = {
      {"/", "Dashboard", {"Dashboard"}, {"Home"}, {"s-height", "s-supply", "s-supply-bar", "s-vault", "s-phase", "s-mempool", "supply-detail", "blocks-body", "index-search"}},
      {"/wallet", "Wallet", {"Dashboard"}, {"Home"}, {"addr", "utxo-addr", "balance-result", "utxo-result"}},
      {addr, "Address " + h_.miner.address.substr(0, 8) + "...", {"Dashboard"}, {"Home"}, {"addr-staked", "tx-hist"}},
      {"/blocks", "Blocks", {"Blocks"}, {"Blocks"}, {"blk-range", "blk-jump", "blk-table", "blk-older", "blk-newer", "blk-page"}},
      {block, "Block 1", {"Blocks"}, {"Blocks"}, {"endorse-count"}},
      {"/staking", "Staking", {"Staking"}, {"Staking"}, {"st-active", "st-total", "st-count", "st-vault", "stakers-list"}},
      {"/validators", "Validators", {"Validators"}, {"Validate"}, {"val-status", "val-stake", "val-count", "val-min"}},
      {"/vault", "Vault", {"Vault"}, {}, {"v-balance", "v-share"}},
      {"/rich", "Rich List", {"Rich List"}, {}, {"rich-holders"}},
      {"/tiers", "Tiers", {"Tiers"}, {}, {"tier-addr", "tier-result"}},
      {"/rules", "Rules", {"Rules"}, {}, {"rules-toc", "r1", "r12"}},
      {"/mining", "Mining", {}, {}, {"m-height"}},
  };
  for (const Row& r : rows) {
    const HttpResponse got = Get(r.path);
    ASSERT_EQ(got.status, 200) << r.path;
    const std::string& b = got.body;
    EXPECT_NE(b.find("<title>" + r.title + " &mdash; MURN Explorer</title>"), std::string::npos) << r.path;
    std::vector<std::string> side, tabs;
    for (size_t at = b.find("class=\"nav-item active\""); at != std::string::npos;
         at = b.find("class=\"nav-item active\"", at + 1)) {
      // The label follows the first "</span> " after the marker, and 8 is that marker's length.
      const size_t s = b.find("</span> ", at) + 8;
      side.push_back(b.substr(s, b.find("</a>", s) - s));
    }
    for (size_t at = b.find("class=\"mob-tab active\""); at != std::string::npos;
         at = b.find("class=\"mob-tab active\"", at + 1)) {
      // 24 is the length of <span class="mob-label">.
      const size_t s = b.find("<span class=\"mob-label\">", at) + 24;
      tabs.push_back(b.substr(s, b.find("</span>", s) - s));
    }
    EXPECT_EQ(side, r.side) << r.path;
    EXPECT_EQ(tabs, r.tabs) << r.path;
    for (const std::string& id : r.ids) EXPECT_NE(b.find("id=\"" + id + "\""), std::string::npos) << r.path << " " << id;
    // Scripts build rows from DOM nodes and text only.
    for (const char* banned : {"innerHTML", "outerHTML", "insertAdjacentHTML", "document.write", "eval("})
      EXPECT_EQ(b.find(banned), std::string::npos) << r.path << " " << banned;
  }
}

TEST_F(StaticPagesTest, FixedTextsOfTheStaticPages) {
  struct Row {
    std::string path;
    std::vector<std::string> texts;
  };
  const std::vector<Row> rows = {
      {"/wallet", {"Check Balance", "List UTXOs", "placeholder=\"M... (your Murn address)\"", "Could not connect to node.",
                   "No UTXOs found.", "Error loading UTXOs.", "#c9a84c", "#3dba6f", "#e05252", "#1a1a1a"}},
      {"/tiers", {"Mining Tier System", "7 of last 14 days active", "900 of last 1,095 days active", "Check Your Tier",
                  "class=\"murn-input\" id=\"tier-addr\"", "\\u2666 Diamond achieved", "Progress to ", "Next tier",
                  "/api/tierstatus?address=", "#cd7f32", "#80ff9e"}},
      {"/blocks", {"All Blocks", "Jump to height...", "Loading blocks...", "&larr; Older", "Newer &rarr;", "Showing blocks ",
                   "'/api/v1/block/'", "15000"}},
      {"/rules", {"Murn Protocol &mdash; Rules &amp; Transparency", "1. Block reward &amp; emission",
                  "2. Coinbase split (50 / 20 / 20 / 10)", "12. Privacy &amp; safety guarantees", "129,600"}},
  };
  for (const Row& r : rows) {
    const std::string b = Body(r.path);
    for (const std::string& t : r.texts) EXPECT_NE(b.find(t), std::string::npos) << r.path << ": " << t;
  }
  // Scripts that use the layout's helpers (defined after the content) start
  // once the document is parsed: a stubbed or cached answer could
  // otherwise arrive before fmt exists.
  for (const char* path : {"/", "/blocks", "/staking", "/address/Mabc"})
    EXPECT_NE(Body(path).find("document.addEventListener('DOMContentLoaded',function(){"), std::string::npos) << path;
  // The page constants are made once: the same content every time.
  EXPECT_EQ(Body("/tiers"), Body("/tiers"));
}

}  // namespace
}  // namespace murn::explorer::testing
