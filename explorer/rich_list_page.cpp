// The largest holders with the built-in addresses, from the per-tip rich
// list (the same as /api/v1/richlist).
#include <algorithm>
#include <string>

#include "core/constants.h"
#include "explorer/block_explorer.h"
#include "explorer/escaping.h"
#include "explorer/layout.h"
#include "explorer/page_parts.h"

namespace murn::explorer {

HttpResponse BlockExplorer::ServeRichList(const HttpRequest&) {
  // Holders, balances and the supply all come from this one snapshot, so the percentages agree
  // with each other. Balances are in coins, like `supply`.
  const auto snap = RichList();
  const auto& list = snap->entries;
  const double supply = static_cast<double>(snap->supply_units) / static_cast<double>(MURN_UNITS);
  double top10 = 0.0;
  // Takes the snapshot's order as given: the first ten entries are summed as the top ten, and
  // entry 0 is treated as the largest holder.
  for (size_t i = 0; i < std::min<size_t>(10, list.size()); ++i) top10 += list[i].second;
  // A zero supply gives 0% rather than a division by zero.
  const double top_share = supply > 0 ? top10 / supply * 100.0 : 0.0;
  // With a supply of 1000 and a first balance of 250, this shows 25.0%.
  const double largest = supply > 0 && !list.empty() ? list[0].second / supply * 100.0 : 0.0;

  std::string c = "<div class=\"stat-grid\" style=\"margin-bottom:20px\">";
  c += StatTile("Unique Holders", Num(list.size()), "em", "", "rich-holders", "");
  c += StatTile("Total Supply", Fixed(supply, 2) + " MURN", "gold", "", "rich-supply", "");
  c += StatTile("Top 10 Hold", Fixed(top_share, 1) + "%", "", "of supply", "rich-top10", "");
  c += StatTile("Largest Holder", Fixed(largest, 1) + "%", "", "of supply", "rich-largest", "");
  c += "</div>\n";

  std::string rows;
  if (list.empty()) {
    rows = "<tr><td colspan=\"5\" style=\"color:var(--muted);text-align:center\">No UTXO data yet.</td></tr>";
  } else {
    // Bar widths are scaled to the first entry, whose bar fills the cell. If the first holds 25%
    // and another holds 5%, the other's bar is 20% wide. With a zero supply every p is 0, so every
    // width is 0.
    const double p1 = supply > 0 ? list[0].second / supply * 100.0 : 1.0;
    for (size_t i = 0; i < list.size(); ++i) {
      const auto& [address, balance] = list[i];
      const double p = supply > 0 ? balance / supply * 100.0 : 0.0;
      const double width = p1 > 0 ? p / p1 * 100.0 : 0.0;
      // The bar colour follows the same built-in roles as RoleBadge, and every other address gets
      // the default colour.
      const char* bar = address == builtins_.vault ? "var(--gold)"
                        : address == builtins_.pool ? "var(--blue)"
                        : address == builtins_.endorsement_pool ? "#B07CFF"
                                                                : "var(--em)";
      const std::string badge = RoleBadge(address, builtins_);
      // The address is escaped both in the link and in its 20-character shortened text. The badge
      // is joined only when the address is a built-in one.
      rows += "<tr><td style=\"color:var(--muted)\">" + Num(i + 1) + "</td><td><a class=\"addr\" href=\"/address/" +
              HtmlEscape(address) + "\">" + HtmlEscape(CutDots(address, 20)) + "</a>" +
              (badge.empty() ? "" : "&nbsp;" + badge) + "</td><td style=\"color:var(--gold)\">" + Fixed(balance, 2) +
              " MURN</td><td style=\"color:var(--muted)\">" + Fixed(p, 4) +
              "%</td><td style=\"min-width:120px\"><div style=\"height:6px;border-radius:2px;overflow:hidden;"
              "background:var(--s3)\"><div class=\"rich-bar\" style=\"height:100%;background:" +
              bar + ";transition:width .3s;width:" + Fixed(width, 4) +
              "%\"></div></div><div style=\"font-size:9px;color:var(--muted)\">" + Fixed(p, 2) + "%</div></td></tr>";
    }
  }
  c += Card("Top 50 MURN Holders",
            "<div style=\"font-size:11px;color:var(--muted);margin-bottom:10px\">Ranked by unspent balance. Bar shows % "
            "of total supply (scaled).</div>" +
                Table({"#", "Address", "Balance", "% Supply", "Share"}, rows));
  // The key "rich" marks the sidebar entry and the tab linking "/rich".
  return HttpResponse::HTML(HtmlWrap("Rich List", c, "rich"));
}

}  // namespace murn::explorer
