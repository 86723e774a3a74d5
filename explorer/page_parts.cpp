/*
 * Builds the HTML fragments and number texts that the explorer pages concatenate: coin amounts and
 * fixed-point numbers, stat tiles, cards, scrolling tables, badges and shortened ids. Each helper
 * pastes its arguments into the markup as given, so escaping stays with the caller. The fragments
 * nest: a page passes a Table as a Card's body and collects StatTiles inside its own grid div.
 */
#include "explorer/page_parts.h"

#include <cstdio>

#include "core/constants.h"
#include "core/json_text.h"
#include "explorer/tx_facts.h"

namespace murn::explorer {

std::string Fixed(double value, int decimals) { return FormatFixed(value, decimals); }

std::string CoinsText(uint64_t units, int decimals) {
  // Units are converted to coins as a double before formatting, so amounts beyond double precision
  // are rounded.
  return FormatFixed(static_cast<double>(units) / static_cast<double>(MURN_UNITS), decimals);
}

std::string StatTile(const std::string& label, const std::string& value, const std::string& value_class,
                     const std::string& sub, const std::string& value_id, const std::string& value_style,
                     const std::string& after) {
  std::string out = "<div class=\"stat\"><div class=\"stat-label\">" + label + "</div><div class=\"stat-value";
  // The class is appended after a space, giving for example class="stat-value em".
  if (!value_class.empty()) out += " " + value_class;
  out += "\"";
  if (!value_id.empty()) out += " id=\"" + value_id + "\"";
  if (!value_style.empty()) out += " style=\"" + value_style + "\"";
  // `after` comes right after the value's div and before the optional sub-line.
  out += ">" + value + "</div>" + after;
  if (!sub.empty()) out += "<div class=\"stat-sub\">" + sub + "</div>";
  out += "</div>";
  return out;
}

std::string Card(const std::string& title, const std::string& body, const std::string& style) {
  std::string out = "<div class=\"card\"";
  if (!style.empty()) out += " style=\"" + style + "\"";
  out += "><div class=\"card-title\">" + title + "</div>" + body + "</div>\n";
  return out;
}

std::string Table(std::initializer_list<const char*> headers, const std::string& rows) {
  std::string out = "<div class=\"tbl-scroll\"><table class=\"tbl\"><thead><tr>";
  // Header texts are inserted without escaping.
  for (const char* h : headers) out += std::string("<th>") + h + "</th>";
  out += "</tr></thead><tbody>" + rows + "</tbody></table></div>";
  return out;
}

std::string ColourBadge(const std::string& text, const char* background, const char* colour, const char* border) {
  return std::string("<span class=\"badge\" style=\"background:") + background + ";color:" + colour +
         ";border:1px solid " + border + ";font-size:9px\">" + text + "</span>";
}

std::string RoleBadge(const std::string& address, const BuiltInAddresses& b) {
  // Checked in the order vault, pool, validator pool, and the first match decides the badge.
  if (address == b.vault) return "<span class=\"badge badge-active\" style=\"font-size:9px\">VAULT</span>";
  if (address == b.pool) return ColourBadge("CO-MINE POOL", "rgba(76,184,255,.08)", "#4CB8FF", "rgba(76,184,255,.2)");
  if (address == b.endorsement_pool)
    return ColourBadge("VALIDATOR POOL", "rgba(176,124,255,.10)", "#B07CFF", "rgba(176,124,255,.25)");
  return std::string();
}

std::string Scientific3(double value) {
  char buf[64];
  // "%.3e" turns 12345.0 into "1.234e+04". The 64-byte buffer holds any such text.
  std::snprintf(buf, sizeof buf, "%.3e", value);
  return buf;
}

// A 64-character id gives its first 12 characters, "..." and characters 56 to 63. An id of 56
// characters or fewer gets only the first 12 (or fewer) and "...".
std::string ShortTxid(const std::string& id) { return id.substr(0, 12) + "..." + (id.size() > 56 ? id.substr(56) : ""); }

// The dots are added even when the text is no longer than n: "abc" with n = 12 gives "abc...".
std::string CutDots(const std::string& text, size_t n) { return text.substr(0, n) + "..."; }

}  // namespace murn::explorer
