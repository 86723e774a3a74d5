// The landing page: search, an active mining boost, the chain's figures and
// the newest blocks, kept current by its script.
#include <algorithm>
#include <cmath>
#include <string>

#include "chain/blockchain.h"
#include "chain/mempool.h"
#include "core/constants.h"
#include "explorer/block_explorer.h"
#include "explorer/escaping.h"
#include "explorer/layout.h"
#include "explorer/page_parts.h"
#include "explorer/rpc_reply.h"

namespace murn::explorer {

namespace {

// Runs once the layout's helpers (fmt, shortHash) below the content are
// defined.
constexpr const char* kDashboardScript = R"JS(
<script>
document.addEventListener('DOMContentLoaded',function(){
function el(tag,text,style,cls){var e=document.createElement(tag);if(text!==undefined&&text!==null)e.textContent=String(text);if(style)e.setAttribute('style',style);if(cls)e.className=cls;return e;}
function link(href,text,cls,style){var a=el('a',text,style,cls);a.href=href;return a;}
function badge(std){return el('span',std?'Standard':'Bootstrap','',std?'badge badge-active':'badge badge-inactive');}
function set(id,text){var e=document.getElementById(id);if(e)e.textContent=String(text);}
function num(v){var n=parseFloat(v);return isFinite(n)?n:0;}
function go(){var q=document.getElementById('index-search').value.trim();if(!q)return;
  if(/^[0-9a-fA-F]{64}$/.test(q)){location.href='/block/'+q;}else if(/^[0-9]+$/.test(q)){location.href='/block/height/'+q;}
  else if(q.charAt(0)==='M'){location.href='/address/'+encodeURIComponent(q);}else{location.href='/tx/'+encodeURIComponent(q);}}
document.getElementById('index-search-btn').addEventListener('click',go);
document.getElementById('index-search').addEventListener('keydown',function(e){if(e.key==='Enter')go();});
function tile(label,value,sub,cls){var s=el('div','','','stat');s.appendChild(el('div',label,'','stat-label'));
  s.appendChild(el('div',value,'font-size:18px','stat-value'+(cls?' '+cls:'')));s.appendChild(el('div',sub,'','stat-sub'));return s;}
function loadStats(){fetch('/api/stats').then(function(r){return r.json();}).then(function(d){
  var h=d.height!==undefined?d.height:(d.blocks!==undefined?d.blocks:0);
  var sup=num(d.supply_murn!==undefined?d.supply_murn:(d.supply!==undefined?d.supply:0));
  set('s-height',Number(h).toLocaleString());set('s-supply',fmt(sup,2)+' MURN');
  document.getElementById('s-supply-bar').style.width=(sup/21000000*100).toFixed(4)+'%';
  set('s-vault',fmt(d.vault_balance_murn||0,2));set('s-mempool',d.mempool_size||0);
  var ph=document.getElementById('s-phase');while(ph.firstChild)ph.removeChild(ph.firstChild);ph.appendChild(badge(d.staking_active===true));
  var pct=(sup/21000000*100).toFixed(3);var box=document.getElementById('supply-detail');while(box.firstChild)box.removeChild(box.firstChild);
  var tr=el('div','','margin:12px 0 8px','vault-bar-track');var fill=el('div','','','vault-bar-fill');fill.style.width=pct+'%';tr.appendChild(fill);box.appendChild(tr);
  box.appendChild(el('div',pct+'% of 21,000,000 MURN','text-align:center;color:var(--muted);font-size:11px'));
  var g=el('div','','grid-template-columns:repeat(3,1fr);margin-top:10px','stat-grid');
  g.appendChild(tile('Mined',fmt(sup,2),'MURN','em'));g.appendChild(tile('Remaining',fmt(21000000-sup,0),'MURN'));
  g.appendChild(tile('Block Reward',fmt(d.block_reward_murn!==undefined?d.block_reward_murn:1.9026,4),'MURN/block','em'));box.appendChild(g);
}).catch(function(){});}
function age(t){var s=Math.floor(Date.now()/1000-num(t));if(s<60)return s+'s ago';if(s<3600)return Math.floor(s/60)+'m ago';return Math.floor(s/3600)+'h ago';}
function loadBlocks(){fetch('/api/stats').then(function(r){return r.json();}).then(function(d){
  var h=parseInt(d.height!==undefined?d.height:(d.blocks!==undefined?d.blocks:0),10)||0;if(h===0)return;
  var reqs=[];for(var i=h;i>=Math.max(0,h-9);i--){reqs.push(fetch('/api/v1/block/'+i).then(function(r){return r.json();}).catch(function(){return null;}));}
  return Promise.all(reqs).then(function(list){var body=document.getElementById('blocks-body');var rows=[];
    list.forEach(function(b){if(!b||b.error!==undefined)return;var tr=el('tr');
      var td=el('td');td.appendChild(link('/block/height/'+encodeURIComponent(b.height),b.height,'hash','color:var(--em)'));tr.appendChild(td);
      td=el('td');td.appendChild(link('/block/'+encodeURIComponent(b.hash||''),shortHash(String(b.hash||'')),'hash'));tr.appendChild(td);
      var m=String(b.miner||b.winner||'');td=el('td');
      td.appendChild(link('/address/'+encodeURIComponent(m),m?m.substring(0,10)+'...'+m.substring(m.length-4):'\u2014','miner-addr','font-size:10px'));tr.appendChild(td);
      tr.appendChild(el('td',b.tx_count!==undefined?b.tx_count:(b.ntx!==undefined?b.ntx:0),'color:var(--muted)'));
      tr.appendChild(el('td',(b.reward_murn?fmt(b.reward_murn,4):'\u2014')+' MURN','color:var(--gold)'));
      tr.appendChild(el('td',age(b.time),'color:var(--muted)'));rows.push(tr);});
    while(body.firstChild)body.removeChild(body.firstChild);
    if(!rows.length){var tr=el('tr');var td=el('td','No blocks','color:var(--muted);text-align:center');td.colSpan=6;tr.appendChild(td);body.appendChild(tr);}
    rows.forEach(function(r){body.appendChild(r);});});
}).catch(function(){});}
loadStats();loadBlocks();setInterval(loadStats,8000);setInterval(loadBlocks,15000);
});
</script>
)JS";

// Defaults describe no boost: multiplier 1.0 never shows the card, and blocks_left 0 hides the
// remaining line.
struct Boost {
  double multiplier = 1.0;
  std::string name;
  uint64_t blocks_left = 0;
};

// The multiplier in force and the promotion that sets it: the active one
// whose multiplier is the current one (else the reply's first name).
Boost ReadBoost(const std::string& reply) {
  Boost b;
  // A missing or non-finite multiplier falls back to 1.0, which hides the card.
  const auto m = NumberAfter(reply, "\"current_multiplier\":");
  b.multiplier = m && std::isfinite(*m) ? *m : 1.0;
  // Fallback name: the first "name" anywhere in the reply, kept when no promotion matches below.
  b.name = StringAfter(reply, "\"name\":").value_or(std::string());
  // The first active promotion whose multiplier equals the current one within 1e-9 supplies the
  // name and blocks left. With current 2.0 and promos [inactive 2.0, active 2.0 with 30 left], the
  // second wins and shows 30.
  for (const std::string& promo : ObjectsAfter(reply, "\"promos\":[")) {
    // A plain text match, so the reply must write "active":true with no space after the colon.
    if (promo.find("\"active\":true") == std::string::npos) continue;
    const double pm = NumberAfter(promo, "\"multiplier\":").value_or(0.0);
    if (std::fabs(pm - b.multiplier) > 1e-9) continue;
    b.name = StringAfter(promo, "\"name\":").value_or(std::string());
    // Negative or NaN counts become 0 before the cast, since converting a negative double to an
    // unsigned integer is undefined.
    b.blocks_left = static_cast<uint64_t>(std::max(0.0, NumberAfter(promo, "\"blocks_left\":").value_or(0.0)));
    break;
  }
  return b;
}

}  // namespace

// Scales difficulty by 2^32 and divides by 60, then picks the largest unit the result reaches:
// difficulty 1 gives about 71582788 and prints "71.58 MH/s"; difficulty 0 prints "0.0 H/s".
std::string HashrateText(double difficulty) {
  const double h = difficulty * 4294967296.0 / 60.0;
  if (h >= 1e9) return Fixed(h / 1e9, 2) + " GH/s";
  if (h >= 1e6) return Fixed(h / 1e6, 2) + " MH/s";
  if (h >= 1e3) return Fixed(h / 1e3, 2) + " KH/s";
  return Fixed(h, 1) + " H/s";
}

// Values rendered here are only the first view: the page script overwrites height, supply, supply
// bar, vault, mempool, phase, supply detail and the block table on load, every 8 and 15 seconds.
// Next distribution, difficulty and hashrate are never updated by the script and stay as rendered.
HttpResponse BlockExplorer::ServeLanding(const HttpRequest&) {
  // An explorer without a chain (tests of the server alone) shows zeros.
  const bool chain = chain_ != nullptr;
  const uint64_t tip = chain ? chain_->TipHeight() : 0;
  const uint64_t supply = chain ? chain_->IssuedSupply() : 0;
  const uint64_t activation = chain ? chain_->StakingActivationSupply() : 0;
  const uint64_t pooled = mempool_ != nullptr ? mempool_->EntryCount() : 0;
  // No tip header leaves difficulty at 0, which the tiles show as zero figures.
  const auto tip_header = chain ? chain_->TipHeader() : std::nullopt;
  const double difficulty = tip_header ? Difficulty(tip_header->header.bits) : 0.0;

  std::string c;
  c += "<div class=\"card\" id=\"index-search-card\" style=\"margin-bottom:20px\"><div style=\"display:flex;gap:8px\">"
       "<input id=\"index-search\" autocomplete=\"off\" placeholder=\"Search block height, hash, txid, or address M...\" "
       "style=\"flex:1;padding:12px 16px;font-size:13px;background:rgba(0,0,0,.35);border:1px solid rgba(50,240,110,.2);"
       "border-radius:10px;color:var(--text);font-family:var(--font);outline:none\">"
       "<button class=\"murn-btn\" id=\"index-search-btn\">Search</button></div></div>\n";

  // Without the RPC service CallRpc is empty and no boost card appears.
  if (auto reply = CallRpc("getpromoinfo", {}, "\"p\"")) {
    const Boost boost = ReadBoost(*reply);
    if (boost.multiplier > 1.0) {
      c += "<div class=\"card\" id=\"boost-card\" style=\"text-align:center;margin-bottom:16px;padding:16px 20px;"
           "border:1px solid #e0c06866;border-left:3px solid #e0c068;background:linear-gradient(175deg,"
           "rgba(224,192,104,.08),rgba(224,192,104,.02))\">"
           "<div style=\"font-size:10px;text-transform:uppercase;letter-spacing:2px;color:#e0c068\">MINING BOOST ACTIVE</div>"
           "<div id=\"boost-multiplier\" style=\"font-size:28px;font-weight:700;color:#FFD84A;text-shadow:0 0 12px "
           "rgba(255,216,74,.5)\">" +
           Fixed(boost.multiplier, 1) + "x Reward Multiplier</div>";
      if (!boost.name.empty())
        c += "<div id=\"boost-name\" style=\"font-size:12px;color:#c0a050\">" + HtmlEscape(boost.name) + "</div>";
      if (boost.blocks_left > 0)
        c += "<div id=\"boost-left\" style=\"font-size:11px;color:#888;margin-top:6px\">" + Num(boost.blocks_left) +
             " blocks remaining</div>";
      c += "</div>\n";
    }
  }

  const double coins = static_cast<double>(supply) / static_cast<double>(MURN_UNITS);
  // Never 0: tip 288 gives 144 and tip 300 gives 132. The "~min" text repeats the block count.
  const uint64_t next = 144 - tip % 144;
  // With no chain both values are 0, so the phase first reads Standard until the script replaces
  // it with the staking_active flag.
  const bool standard = supply >= activation;
  c += "<div class=\"stat-grid\" style=\"margin-bottom:20px\">";
  c += StatTile("Block Height", Num(tip), "em", "", "s-height", "");
  c += StatTile("Total Supply", Fixed(coins, 2) + " MURN", "", "", "s-supply", "",
                 "<div class=\"progress-track\"><div class=\"progress-fill\" id=\"s-supply-bar\" style=\"width:" +
                     Fixed(coins / static_cast<double>(MAX_SUPPLY) * 100.0, 4) + "%\"></div></div>");
  // The vault balance is left as a dash here and filled only by the script's stats request.
  c += StatTile("Vault Balance", "&mdash;", "gold", "MURN", "s-vault", "");
  c += StatTile("Network Phase",
                 standard ? "<span class=\"badge badge-active\">Standard</span>"
                          : "<span class=\"badge badge-inactive\">Bootstrap</span>",
                 "", "", "s-phase", "font-size:12px");
  c += StatTile("Next Distribution", Num(next), "em", "blocks (~" + Num(next) + "min)", "s-next", "");
  c += StatTile("Mempool", Num(pooled), "", "pending txs", "s-mempool", "");
  c += StatTile("Difficulty", Scientific3(difficulty), "", "", "s-difficulty", "font-size:22px");
  c += StatTile("Hashrate", HashrateText(difficulty), "em", "", "s-hashrate", "font-size:22px");
  c += "</div>\n";
  // Empty until loadStats fills it with the bar, percentage and mined/remaining tiles.
  c += Card("Supply Progress", "<div id=\"supply-detail\"></div>", "margin-top:20px");
  // The Loading row stays when the reported height is 0 or the request fails; otherwise the script
  // shows up to ten blocks from the tip downward, skipping any whose fetch failed or returned an
  // error.
  c += "<div class=\"card\"><div style=\"display:flex;justify-content:space-between;align-items:baseline\">"
       "<div class=\"card-title\">Recent Blocks</div><a href=\"/blocks\" style=\"font-size:11px;color:var(--muted)\">"
       "View all &rarr;</a></div><div class=\"tbl-scroll\"><table class=\"tbl\" id=\"blocks-tbl\"><thead><tr><th>Height</th>"
       "<th>Hash</th><th>Miner</th><th>Txns</th><th>Reward</th><th>Age</th></tr></thead><tbody id=\"blocks-body\"><tr>"
       "<td colspan=\"6\" style=\"color:var(--muted);text-align:center\">Loading...</td></tr></tbody></table></div></div>\n";
  // Besides refreshing, the script routes searches: 64 hex digits go to a block by hash, digits
  // alone to a height, text starting with M to an address, anything else to the transaction page.
  c += kDashboardScript;
  return HttpResponse::HTML(HtmlWrap("Dashboard", c, ""));
}

}  // namespace murn::explorer
