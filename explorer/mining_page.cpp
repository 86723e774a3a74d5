// The miners' page: figures, the coinbase split, the fifteen newest blocks
// and the tier ladder.
#include <string>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/hex.h"
#include "explorer/block_explorer.h"
#include "explorer/escaping.h"
#include "explorer/layout.h"
#include "explorer/page_parts.h"

namespace murn::explorer {

namespace {

// Number of newest blocks the Recent Blocks table lists. The table is filled only when the tip
// height is at least this value, so on a shorter chain it stays empty.
constexpr uint64_t kRecent = 15;

}  // namespace

HttpResponse BlockExplorer::ServeMiningPage(const HttpRequest&) {
  // The tip and the supply are each read once, so every figure on the page describes the same
  // moment, even if a block arrives while the page is built.
  const uint64_t tip = chain_->TipHeight();
  const uint64_t supply = chain_->IssuedSupply();
  std::string c = "<div class=\"container\"><div style=\"font-family:var(--head);font-size:28px;font-weight:700;"
                  "color:var(--em)\">Mining</div><div style=\"color:var(--muted);margin-bottom:16px\">MurnHash "
                  "proof-of-work &mdash; mine MURN with your CPU or GPU</div>";
  c += "<div class=\"stat-grid\">";
  c += StatTile("Block Height", Num(tip), "em", "", "m-height", "");
  // A fixed figure in the markup, not read from the chain.
  c += StatTile("Block Reward", Fixed(1.90258751, 2) + " MURN", "gold", "", "", "");
  c += StatTile("Miner Share", "50%", "", "of block reward", "", "");
  c += StatTile("Algorithm", "MurnHash", "sm", "", "", "");
  c += StatTile("Total Supply", CoinsText(supply, 2), "", "/ 21,000,000 MURN", "m-supply", "");
  c += StatTile("Hard Cap", "21M", "", "smooth decay, no halving", "", "");
  c += "</div>\n";
  std::string split;
  // Each row holds name, colour, share text and description. The colour goes straight into the
  // style attribute, and the shares are text only: nothing here computes them.
  const char* const kSplit[][4] = {
      {"Miner", "var(--em)", "50%", "Direct reward to block finder"},
      {"Co-Mining Pool", "#4CB8FF", "20%", "Shared among co-miners by contribution"},
      {"Vault", "var(--gold)", "20%", "Distributed to stakers every 144 blocks"},
      {"Validator Pool", "#B07CFF", "10%", "Flushed to validators every 100 blocks"},
  };
  for (const auto& r : kSplit)
    split += std::string("<tr><td style=\"color:") + r[1] + ";font-weight:700\">" + r[0] +
             "</td><td style=\"font-weight:700\">" + r[2] + "</td><td>" + r[3] + "</td></tr>";
  c += Card("Coinbase Split", Table({"Recipient", "Share", "Description"}, split), "margin-top:18px");

  std::string rows;
  if (tip >= kRecent) {
    // Counts down from the tip while h + 15 > tip, so 15 heights are tried. For a tip of 100 that
    // is 100 down to 86. Because tip >= kRecent, h never drops below 1 and cannot wrap around.
    for (uint64_t h = tip; h + kRecent > tip; --h) {
      Block b;
      try {
        b = chain_->GetBlock(h);
      } catch (...) {
        continue;  // the chain shortened meanwhile
      }
      // A block without transactions has no coinbase and gets no row, so the table can hold fewer
      // than 15 rows.
      if (b.transactions.empty()) continue;
      const Transaction& cb = b.transactions[0];
      // The miner is taken to be the address of the coinbase's first output. A coinbase with no
      // outputs shows "--".
      const std::string miner = cb.outputs.empty() ? std::string() : ScriptToAddress(cb.outputs[0].script_pubkey, false);
      uint64_t reward = 0;
      // The sum covers every coinbase output, so the Reward column shows the whole coinbase, not
      // only the first output's amount.
      for (const TxOutput& o : cb.outputs) reward += o.value;
      // The hash is cut to 16 characters and the miner to 12, each followed by "...". The miner
      // text is escaped, and the block time is printed as the raw number from the header.
      rows += "<tr><td><a style=\"color:var(--em)\" href=\"/block/height/" + Num(h) + "\">" + Num(h) +
              "</a></td><td style=\"font-family:var(--font);font-size:12px;color:var(--gold)\">" +
              CutDots(HashToHex(b.GetHash()), 16) + "</td><td style=\"font-family:var(--font);font-size:12px\">" +
              (miner.empty() ? std::string("--") : HtmlEscape(CutDots(miner, 12))) +
              "</td><td style=\"color:var(--em)\">" + CoinsText(reward, 2) + " MURN</td><td>" +
              Num(b.transactions.size()) + "</td><td style=\"color:var(--muted)\">" + Num(b.header.time) + "</td></tr>";
    }
  }
  c += Card("Recent Blocks", Table({"Height", "Hash", "Miner", "Reward", "Txns", "Time"}, rows));

  std::string tiers;
  // Each row holds name, colour, active-block count, window and multiplier. All are display text
  // and none feeds any calculation.
  const char* const kTiers[][5] = {
      {"None", "var(--muted)", "0", "&mdash;", "1.00&times;"},
      {"Bronze", "#CD7F32", "7", "14 blocks", "1.25&times;"},
      {"Silver", "#C0C0C0", "21", "30 blocks", "1.50&times;"},
      {"Gold", "var(--gold)", "150", "180 blocks", "2.00&times;"},
      {"Platinum", "#E5E4E2", "300", "365 blocks", "2.50&times;"},
      {"Diamond", "#B9F2FF", "900", "1095 blocks", "3.00&times;"},
  };
  for (const auto& r : kTiers)
    tiers += std::string("<tr><td style=\"color:") + r[1] + "\">" + r[0] + "</td><td>" + r[2] + "</td><td>" + r[3] +
             "</td><td>" + r[4] + "</td></tr>";
  c += Card("Mining Tiers",
            "<p style=\"font-size:14px\">Miners earn tier multipliers based on consistent mining activity over rolling "
            "windows. Higher tiers multiply your share of block rewards.</p>" +
                Table({"Tier", "Active Blocks", "Window", "Multiplier"}, tiers));
  c += Card("How to Mine",
            "<ol style=\"font-size:14px;line-height:2;padding-left:20px\"><li>Download the desktop miner "
            "<b>murn-miner</b> from the public site</li><li>Enter your MURN wallet address</li><li>Set your password to "
            "protect your mining key</li><li>Click <b>Start Mining</b> &mdash; blocks are found automatically</li></ol>");
  c += "</div>";
  // The key "mining" marks the sidebar entry and the tab linking "/mining".
  return HttpResponse::HTML(HtmlWrap("Mining", c, "mining"));
}

}  // namespace murn::explorer
