// The staking page (state, progress to activation, parameters, the stakers
// the browser loads) and the vault page.
#include <string>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/constants.h"
#include "explorer/block_explorer.h"
#include "explorer/escaping.h"
#include "explorer/layout.h"
#include "explorer/page_parts.h"
#include "explorer/rpc_reply.h"

namespace murn::explorer {

namespace {

// Runs once the layout's helpers (fmt) below the content are defined.
constexpr const char* kStakingScript = R"JS(
<script>
document.addEventListener('DOMContentLoaded',function(){
function el(tag,text,style){var e=document.createElement(tag);if(text!==undefined&&text!==null)e.textContent=String(text);if(style)e.setAttribute('style',style);return e;}
function put(box,node){while(box.firstChild)box.removeChild(box.firstChild);box.appendChild(node);}
function mult(v){var n=parseFloat(v);return (isFinite(n)?n:1).toFixed(2)+'\u00d7';}
fetch('/api/v1/vault').then(function(r){return r.json();}).then(function(d){
  if(d&&d.balance_murn!==undefined)document.getElementById('st-vault').textContent=fmt(d.balance_murn,2)+' MURN';}).catch(function(){});
var box=document.getElementById('stakers-list');
fetch('/api/v1/staking').then(function(r){return r.json();}).then(function(d){
  var list=d&&Array.isArray(d.stakers)?d.stakers:[];
  if(!list.length){put(box,el('div','No active stakers yet \u2014 staking activates at 1M MURN mined.','color:var(--muted);text-align:center;font-size:11px'));return;}
  var t=el('table');t.className='tbl';var hr=el('tr');
  ['Address','Staked','Mining','Lockup','Multiplier','Share','Unlock Block'].forEach(function(h){hr.appendChild(el('th',h));});
  var th=el('thead');th.appendChild(hr);t.appendChild(th);var tb=el('tbody');
  list.forEach(function(s){var tr=el('tr');var a=String(s.address||'');var td=el('td');var l=el('a',a.substring(0,16)+'...');
    l.className='addr';l.href='/address/'+encodeURIComponent(a);td.appendChild(l);tr.appendChild(td);
    tr.appendChild(el('td',fmt(s.staked_murn,2)+' MURN','color:var(--em)'));
    tr.appendChild(el('td',mult(s.mining_multiplier),'color:var(--muted)'));
    tr.appendChild(el('td',mult(s.lockup_multiplier),'color:var(--muted)'));
    tr.appendChild(el('td',String(s.multiplier)+'\u00d7','color:var(--em)'));
    tr.appendChild(el('td',fmt(s.share_pct,2)+'%','color:var(--muted)'));
    tr.appendChild(el('td',s.unlock_height?s.unlock_height:'\u2014','color:var(--muted)'));tb.appendChild(tr);});
  t.appendChild(tb);var w=el('div');w.className='tbl-scroll';w.appendChild(t);put(box,w);
}).catch(function(){put(box,el('div','No staking data available.','color:var(--muted);text-align:center'));});
});
</script>
)JS";

// Builds one three-cell table row. The style arguments are pasted straight after "<td", so each
// must be empty or start with a space, as the em constants here do. All three texts go in
// unescaped, which is why callers pass entities such as &mdash; and &lt; already written out. The
// third cell is always muted, whatever the styles.
std::string Row3(const char* a, const char* b, const char* c, const char* first_style, const char* second_style) {
  return std::string("<tr><td") + first_style + ">" + a + "</td><td" + second_style + ">" + b +
         "</td><td style=\"color:var(--muted)\">" + c + "</td></tr>";
}

}  // namespace

// Renders the server-side part of the staking page from the chain and one getstakinginfo call,
// then appends kStakingScript, which fills the vault tile and the stakers table from the JSON
// endpoints. A failed RPC call leaves the total and count at zero, and the status is then decided
// by the supply check alone.
HttpResponse BlockExplorer::ServeStaking(const HttpRequest&) {
  const uint64_t supply = chain_->IssuedSupply();
  // Issued supply reaching the chain's activation supply marks staking active whatever the RPC
  // reply says, and also when there is no reply.
  bool active = supply >= chain_->StakingActivationSupply();
  double total = 0.0;
  uint64_t stakers = 0;
  if (auto reply = CallRpc("getstakinginfo", {})) {
    // The reply can only switch the status on, never off. The match is on this exact text with no
    // blank after the colon, so a reply written as "staking_active": true would not count.
    active = active || reply->find("\"staking_active\":true") != std::string::npos;
    // A missing key reads as 0.0 rather than failing the page.
    total = NumberAfter(*reply, "\"total_staked_murn\":").value_or(0.0);
    // Counts every occurrence of the address key anywhere in the reply text. Starting the next
    // search one past the last hit keeps the loop moving. With three staker objects each carrying
    // one address key, stakers ends at 3.
    for (size_t at = reply->find("\"address\":"); at != std::string::npos; at = reply->find("\"address\":", at + 1))
      ++stakers;
  }
  // Base units, which CoinsText formats as coins.
  const uint64_t vault = VaultUnits();

  std::string c = "<div class=\"stat-grid\" style=\"margin-bottom:20px\">";
  c += StatTile("Staking Status",
                 active ? "<span class=\"badge badge-active\">ACTIVE</span>" : "<span class=\"badge badge-inactive\">INACTIVE</span>",
                 "", "", "st-active", "font-size:14px");
  c += StatTile("Total Staked", Fixed(total, 2) + " MURN", "em", "", "st-total", "");
  c += StatTile("Active Stakers", Num(stakers), "", "", "st-count", "");
  // The script looks up the st-vault id and overwrites this text with balance_murn from
  // /api/v1/vault. When that fetch fails or lacks the field, the server figure stays.
  c += StatTile("Vault Balance", CoinsText(vault, 2) + " MURN", "gold", "", "st-vault", "");
  // Literal text that does not follow StakingActivationSupply. The progress card below also
  // divides by a fixed 1,000,000.
  c += StatTile("Activation Supply", "1,000,000 MURN MINED", "", "", "", "font-size:13px");
  c += StatTile("Distribution Interval", "144 blocks", "", "", "", "font-size:13px");
  c += "</div>\n";
  // The progress card appears only while staking is inactive, so an active chain goes straight
  // from the tiles to the parameters.
  if (!active) {
    // Issued supply is in base units; dividing by MURN_UNITS gives whole MURN for the text and the
    // percentage.
    const double s = static_cast<double>(supply) / static_cast<double>(MURN_UNITS);
    // Percent of one million MURN: 250,000 MURN mined gives q = 25, shown with two decimals in the
    // text and with four as the bar width.
    const double q = s / 1'000'000.0 * 100.0;
    // The remaining MURN is divided by 1.9025, the per-block figure the rules page gives, and by
    // 1440, one day of 60-second blocks. For s = 250,000 that is 750,000 / 1.9025 ≈ 394,218
    // blocks, about 273.8 days, printed with no decimals.
    c += Card("Staking Activation Progress",
              "<p style=\"color:var(--muted);font-size:11px\">Staking activates when 1,000,000 MURN has been mined. Mining "
              "rewards accumulate in the vault during this period.</p><div style=\"display:flex;justify-content:"
              "space-between;margin:8px 0\"><span>Current supply</span><span id=\"st-progress\">" +
                  Fixed(s, 2) + " / 1,000,000 MURN</span></div><div class=\"vault-bar-track\"><div class=\"vault-bar-fill\" "
                  "id=\"st-bar\" style=\"width:" +
                  Fixed(q, 4) + "%\"></div></div><div id=\"st-eta\" style=\"color:var(--muted);font-size:11px;margin-top:6px\">" +
                  Fixed(q, 2) + "% complete &mdash; approximately " + Fixed((1'000'000.0 - s) / 1.9025 / 1440.0, 0) +
                  " days remaining at current rate</div>",
              "");
  }
  // The leading space lets Row3 paste this straight after "<td"; in these rows it colours the
  // value column.
  const char* em = " style=\"color:var(--em)\"";
  std::string params;
  params += Row3("Minimum Stake", "1,000 MURN", "Per address", "", em);
  params += Row3("Maximum Stake", "10,000 MURN", "Per address &mdash; prevents whale dominance", "", em);
  params += Row3("Lockup Period", "10,080 blocks", "~7 days at 1 min/block", "", em);
  params += Row3("Distribution Cap", "2&ndash;8%", "Scales with participation and vault depth", "", em);
  params += Row3("Distribution Interval", "144 blocks", "~2.4 hours", "", em);
  params += Row3("Multiplier Range", "1.0× &ndash; 3.0×",
                 "Bronze/Silver: blocks mined &mdash; Gold/Platinum/Diamond: daily consistency", "", em);
  c += Card("Staking Parameters", Table({"Parameter", "Value", "Notes"}, params));
  // The stakers-list box starts with a loading line. The script empties it and puts in the stakers
  // table, a no-stakers message for an empty or missing list, or a no-data message when the fetch
  // fails.
  c += Card("Active Stakers",
            "<div id=\"stakers-list\"><div style=\"color:var(--muted);text-align:center\">Loading stakers...</div></div>");
  // In the stakers table the script shows a mining or lockup multiplier that does not parse as
  // 1.00×, and an unlock height of 0 or none as a dash. Addresses are cut to 16 characters, but
  // each link keeps the full, URL-encoded address.
  c += kStakingScript;
  return HttpResponse::HTML(HtmlWrap("Staking", c, "staking"));
}

// Renders the vault page entirely on the server from the tip height, issued supply and vault
// balance. It has no script, so its figures are those at the time of the request.
HttpResponse BlockExplorer::ServeVaultPage(const HttpRequest&) {
  const uint64_t tip = chain_->TipHeight();
  const uint64_t supply = chain_->IssuedSupply();
  const uint64_t vault = VaultUnits();
  // Both values are in base units, so the units cancel: a vault of 50 MURN against a supply of
  // 1,000 MURN gives 5.000%. A zero supply shows 0 instead of dividing by zero.
  const double share = supply > 0 ? static_cast<double>(vault) / static_cast<double>(supply) * 100.0 : 0.0;
  // Blocks to the next multiple of 144, in the range 1..144. At tip 300, 300 % 144 = 12 gives 132;
  // at tip 288 it gives 144, not 0.
  const uint64_t next_dist = 144 - tip % 144;
  std::string c = "<div class=\"stat-grid\" style=\"margin-bottom:20px\">";
  c += StatTile("Vault Balance", CoinsText(vault, 2) + " MURN", "gold", "", "v-balance", "");
  c += StatTile("% of Supply", Fixed(share, 3) + "%", "", "", "v-share", "");
  // The minutes in the subtitle are the block count itself, taken at one block per minute.
  c += StatTile("Next Distribution", Num(next_dist), "em", "blocks (~" + Num(next_dist) + "min)", "v-next-dist", "");
  // The same count against 100, the vault-block interval the funding table names: tip 250 gives
  // 50, and tip 300 gives 100.
  c += StatTile("Next Vault Block", Num(100 - tip % 100), "", "blocks", "v-next-vault", "");
  // A fixed figure, not derived from the chain.
  c += StatTile("Daily Income", "~" + Fixed(547.94520288, 1), "", "MURN/day", "", "");
  c += StatTile("Dist. Interval", "144", "", "blocks (~2.4h)", "", "");
  c += "</div>\n";
  // Escaped once, then used both as the box text and inside the href of the history link.
  const std::string addr = HtmlEscape(builtins_.vault);
  c += Card("Vault Address",
            "<div id=\"v-address\" style=\"font-family:var(--font);font-size:12px;color:var(--gold);border-radius:4px;"
            "border:1px solid #c9a84c33;padding:10px 14px;word-break:break-all;background:var(--s3)\">" +
                addr + "</div><a class=\"murn-btn-ghost\" style=\"display:inline-block;margin-top:10px;font-size:11px\" "
                       "href=\"/address/" +
                addr + "\">View full history &rarr;</a>",
            "border-color:var(--gold)");
  const char* em = " style=\"color:var(--em)\"";
  std::string funding;
  // The amounts are literal text, not computed from the reward schedule.
  funding += Row3("Block reward cut (20%)", "~0.38050 MURN", "Every block", "", em);
  funding += Row3("Vault block (100% reward)", "~1.90258 MURN", "Every 100th block", "", em);
  funding += Row3("Transaction fees", "Variable (0.001 MURN/tx)", "Per transaction", "", em);
  c += Card("Vault Funding Sources", Table({"Source", "Amount", "Frequency"}, funding));
  std::string rules;
  // Each row is number, rule and effect. The texts already hold HTML entities because Row3 inserts
  // them raw.
  const char* const kRules[][3] = {
      {"1", "90-day ramp", "Distributions scale up over 90 days"},
      {"2", "Hard ceiling 8%", "Never more than 8% per cycle"},
      {"3", "One dist per cycle", "No catch-up on missed distributions"},
      {"4", "Liveness check", "Skip if chain stalled for 2+ hours"},
      {"5", "Min threshold", "Skip if distribution &lt; 0.0001 MURN"},
      {"6", "Income tracking", "Cap cannot exceed 2&times; vault income since last dist"},
      {"7", "Post-reserve mode", "After reserve exhausted, cap tied to fee income"},
  };
  // Here the colour goes on the first cell, the rule number, unlike the tables above, which colour
  // the value column.
  for (const auto& r : kRules) rules += Row3(r[0], r[1], r[2], em, "");
  // The title states the count as literal text; it matches the seven rows only because both are
  // written by hand.
  c += Card("7-Rule Vault Protection System", Table({"#", "Rule", "Effect"}, rules));
  return HttpResponse::HTML(HtmlWrap("Vault", c, "vault"));
}

}  // namespace murn::explorer
