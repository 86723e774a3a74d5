// Pages of fixed content (/wallet, /tiers, /blocks, /rules) whose scripts
// fill in what changes from the JSON endpoints, and the web-app manifest
// and icon.
#include <string>

#include "explorer/base64.h"
#include "explorer/block_explorer.h"
#include "explorer/layout.h"

namespace murn::explorer {

namespace {

// Element building for the page scripts: text only through textContent.
constexpr const char* kHelpers = R"JS(
function sEl(tag,text,style,cls){var e=document.createElement(tag);if(text!==undefined&&text!==null)e.textContent=String(text);if(style)e.setAttribute('style',style);if(cls)e.className=cls;return e;}
function sLink(href,text,style,cls){var a=sEl('a',text,style,cls);a.href=href;return a;}
function sPut(box){while(box.firstChild)box.removeChild(box.firstChild);for(var i=1;i<arguments.length;i++)box.appendChild(arguments[i]);return box;}
function sNum(v){var n=parseFloat(v);return isFinite(n)?n:0;}
function sGet(path){return fetch(path).then(function(r){return r.json();});}
function sRow(cells){var tr=document.createElement('tr');cells.forEach(function(c){var td=document.createElement('td');
  if(c instanceof Node)td.appendChild(c);else td.textContent=String(c);tr.appendChild(td);});return tr;}
function sTable(headers,rows){var t=sEl('table','','','tbl');var h=document.createElement('tr');
  headers.forEach(function(x){h.appendChild(sEl('th',x));});var th=document.createElement('thead');th.appendChild(h);t.appendChild(th);
  var tb=document.createElement('tbody');rows.forEach(function(r){tb.appendChild(r);});t.appendChild(tb);
  var w=sEl('div','','','tbl-scroll');w.appendChild(t);return w;}
)JS";

// Wallet page body; %HELPERS% is replaced by kHelpers before serving. The script sits after the
// inputs, so it can attach the Enter-key listeners as it runs. wBalance and wUtxos do nothing on a
// blank trimmed address, and both URL-encode it. A reply with an error field shows that error.
// Otherwise the balance is read through sNum, so a missing or non-numeric balance shows 0.00. An
// empty or absent utxos array gives the No UTXOs found card, while a network or JSON failure gives
// the error card.
constexpr const char* kWalletPage = R"HTML(
<style>
.w-wrap .murn-input{background:#1a1a1a}
.w-wrap .murn-btn{background:#c9a84c;color:#000}
.w-wrap .w-gold{color:#c9a84c}
.w-wrap .w-ok{border:1px solid #3dba6f;color:#3dba6f;border-radius:8px;padding:12px 16px;margin-top:12px}
.w-wrap .w-bad{border:1px solid #e05252;color:#e05252;border-radius:8px;padding:12px 16px;margin-top:12px}
</style>
<div class="w-wrap">
<div class="card">
  <div class="card-title">Check Balance</div>
  <div class="input-row"><input class="murn-input" id="addr" placeholder="M... (your Murn address)" autocomplete="off">
  <button class="murn-btn" id="addr-btn" onclick="wBalance()">Check Balance</button></div>
  <div id="balance-result"></div>
</div>
<div class="card">
  <div class="card-title">List UTXOs</div>
  <div class="input-row"><input class="murn-input" id="utxo-addr" placeholder="M... (your Murn address)" autocomplete="off">
  <button class="murn-btn" id="utxo-btn" onclick="wUtxos()">List UTXOs</button></div>
</div>
<div id="utxo-result"></div>
</div>
<script>
%HELPERS%
function wBalance(){var a=document.getElementById('addr').value.trim();if(!a)return;var box=document.getElementById('balance-result');
  sGet('/api/balance?address='+encodeURIComponent(a)).then(function(d){
    if(d&&d.error!==undefined){sPut(box,sEl('div','Error: '+d.error,'','w-bad'));return;}
    var ok=sEl('div','','','w-ok');ok.id='balance-box';ok.appendChild(sEl('div','Balance','font-size:11px;text-transform:uppercase'));
    ok.appendChild(sEl('div',sNum(d&&d.balance).toFixed(2)+' MURN','font-size:28px','w-gold'));
    ok.appendChild(sEl('div',a,'font-family:var(--font);font-size:11px;word-break:break-all'));sPut(box,ok);
  }).catch(function(){sPut(box,sEl('div','Could not connect to node.','','w-bad'));});}
function wUtxos(){var a=document.getElementById('utxo-addr').value.trim();if(!a)return;var box=document.getElementById('utxo-result');
  function card(title){var c=sEl('div','','','card');c.appendChild(sEl('div',title,'','card-title'));return c;}
  sGet('/api/utxos?address='+encodeURIComponent(a)).then(function(d){
    var list=d&&Array.isArray(d.utxos)?d.utxos:[];
    if(!list.length){sPut(box,card('No UTXOs found.'));return;}
    var c=card('UTXOs ('+list.length+')');c.id='utxo-card';
    c.appendChild(sTable(['TXID','Index','Amount','Confirms'],list.map(function(u){
      return sRow([sEl('span',String(u.txid||'').substring(0,16)+'...','','mono'),u.vout,sEl('span',sNum(u.value).toFixed(2)+' MURN','','w-gold'),u.confirmations]);})));
    sPut(box,c);
  }).catch(function(){sPut(box,card('Error loading UTXOs.'));});}
document.getElementById('addr').addEventListener('keydown',function(e){if(e.key==='Enter')wBalance();});
document.getElementById('utxo-addr').addEventListener('keydown',function(e){if(e.key==='Enter')wUtxos();});
</script>
)HTML";

// Tiers page body; the script sits after the input, so its Enter listener attaches at once. tCheck
// shows a loading line, then the reply. A tier that does not parse or lies outside 0..5 becomes 0,
// which keeps T_NAMES and T_MULT in range. Below tier 5 the bar is blocks_mined / blocks_required
// for type block_count, or windows_active / windows_required for rolling_window when windows_total
// is above 0, capped at 100: 5 of 7 active days gives 71.4%. Any other type leaves 0% and no
// detail line. sPut.apply passes the collected parts as separate arguments.
constexpr const char* kTiersPage = R"HTML(
<div class="card">
  <div class="card-title">Mining Tier System</div>
  <p style="color:var(--muted);font-size:13px;margin-bottom:12px">Every tier is a rolling-window tier: it is kept only by mining at least one block per day, and lost again when the days go by without one.</p>
  <div class="tbl-scroll"><table class="tbl"><thead><tr><th>Name</th><th>Requirement</th><th>Type</th><th>Multiplier</th></tr></thead><tbody>
  <tr><td style="color:var(--muted)">(none)</td><td>Just mine</td><td>&mdash;</td><td>1.00&times;</td></tr>
  <tr><td style="color:#cd7f32">Bronze</td><td>7 of last 14 days active</td><td>Rolling window</td><td>1.25&times;</td></tr>
  <tr><td style="color:#c0c0c0">Silver</td><td>21 of last 30 days active</td><td>Rolling window</td><td>1.50&times;</td></tr>
  <tr><td style="color:#ffd700">Gold</td><td>150 of last 180 days active</td><td>Rolling window</td><td>2.00&times;</td></tr>
  <tr><td style="color:#80ff9e">Platinum</td><td>300 of last 365 days active</td><td>Rolling window</td><td>2.50&times;</td></tr>
  <tr><td style="color:#fff;text-shadow:0 0 8px var(--em)">Diamond</td><td>900 of last 1,095 days active</td><td>Rolling window</td><td>3.00&times;</td></tr>
  </tbody></table></div>
  <p style="color:var(--muted);font-size:12px;margin-top:12px">The multiplier weights your share of vault distributions.</p>
</div>
<div class="card">
  <div class="card-title">Check Your Tier</div>
  <div class="input-row"><input class="murn-input" id="tier-addr" placeholder="M... (your Murn address)" autocomplete="off">
  <button class="murn-btn" id="tier-btn" onclick="tCheck()">Check</button></div>
  <div id="tier-result" style="margin-top:14px"></div>
</div>
<script>
%HELPERS%
var T_NAMES=['\u2014','Bronze','Silver','Gold','Platinum','Diamond'];
var T_MULT=['1.00\u00d7','1.25\u00d7','1.50\u00d7','2.00\u00d7','2.50\u00d7','3.00\u00d7'];
function tTile(label,value){var s=sEl('div','','','stat');s.appendChild(sEl('div',label,'','stat-label'));s.appendChild(sEl('div',value,'font-size:16px;word-break:break-all','stat-value'));return s;}
function tCheck(){var a=document.getElementById('tier-addr').value.trim();if(!a)return;var box=document.getElementById('tier-result');
  sPut(box,sEl('div','Loading...','color:var(--muted)'));
  sGet('/api/tierstatus?address='+encodeURIComponent(a)).then(function(d){
    if(d&&d.error!==undefined){sPut(box,sEl('div',d.error,'color:var(--red)'));return;}
    var t=parseInt(d.tier,10);if(!(t>=0&&t<=5))t=0;var name=d.name?String(d.name):T_NAMES[t];
    var g=sEl('div','','','stat-grid');g.id='tier-tiles';
    g.appendChild(tTile('Address',a));g.appendChild(tTile('Current Tier',name+' \u2014 '+T_MULT[t]));
    g.appendChild(tTile('Blocks Mined',d.blocks_mined!==undefined?d.blocks_mined:0));g.appendChild(tTile('Held MURN',fmt(sNum(d.held_murn),2)));
    var parts=[g];
    if(t<5){var pct=0,detail='';var mined=sNum(d.blocks_mined),req=sNum(d.blocks_required),act=sNum(d.windows_active),
        need=sNum(d.windows_required),tot=sNum(d.windows_total);
      if(d.type==='block_count'&&req>0){pct=Math.min(100,mined/req*100);detail=mined+' / '+req+' blocks';}
      else if(d.type==='rolling_window'&&tot>0){pct=need>0?Math.min(100,act/need*100):0;detail=act+' / '+need+' active days';}
      var p=sEl('div','','margin-top:14px');p.id='tier-progress';
      var head=sEl('div','','display:flex;justify-content:space-between;font-size:12px');
      head.appendChild(sEl('span',d.next_tier?'Progress to '+d.next_tier:'Next tier'));var pc=sEl('span',pct.toFixed(1)+'%');pc.id='tier-pct';head.appendChild(pc);
      p.appendChild(head);var tr=sEl('div','','margin-top:6px','progress-track');var fill=sEl('div','','','progress-fill');fill.style.width=pct.toFixed(1)+'%';
      tr.appendChild(fill);p.appendChild(tr);if(detail)p.appendChild(sEl('div',detail,'font-size:11px;color:var(--muted);margin-top:4px'));parts.push(p);}
    else{var dm=sEl('div','\u2666 Diamond achieved \u2014 3.00\u00d7 multiplier','margin-top:14px;color:var(--em)');dm.id='tier-diamond';parts.push(dm);}
    sPut.apply(null,[box].concat(parts));
  }).catch(function(){sPut(box,sEl('div','Could not connect to node.','color:var(--red)'));});}
document.getElementById('tier-addr').addEventListener('keydown',function(e){if(e.key==='Enter')tCheck();});
</script>
)HTML";

// Blocks page body. bLoad(p) rereads the tip T and shows 25 heights, from S = max(0, T - 25p) down
// to E = max(0, S - 24). With T = 1000, page 0 is 1000..976 and page 1 is 975..951. Each block is
// its own request. A failed one becomes null and is skipped, like a reply with an error field,
// leaving a gap instead of failing the table. Older is disabled once E reaches 0. bJump picks page
// floor((T - h) / 25), so h = 960 gives page 1, whose range holds 960. Only page 0 reloads every
// 15 seconds.
constexpr const char* kBlocksPage = R"HTML(
<div class="card">
  <div class="card-title"><span class="live-dot"></span> All Blocks</div>
  <div style="display:flex;flex-wrap:wrap;gap:10px;justify-content:space-between;align-items:center;margin-bottom:12px">
    <div id="blk-range" style="color:var(--muted);font-size:12px"></div>
    <div class="input-row"><input class="murn-input" id="blk-jump" type="number" placeholder="Jump to height..." style="max-width:180px">
    <button class="murn-btn" id="blk-go" onclick="bJump()">Go</button></div>
  </div>
  <div id="blk-table"><div style="color:var(--muted);text-align:center">Loading blocks...</div></div>
  <div style="display:flex;justify-content:space-between;align-items:center;margin-top:12px">
    <button class="murn-btn-ghost" id="blk-older" onclick="bOlder()">&larr; Older</button>
    <span id="blk-page" style="color:var(--muted);font-size:12px"></span>
    <button class="murn-btn-ghost" id="blk-newer" onclick="bNewer()">Newer &rarr;</button>
  </div>
</div>
<script>
%HELPERS%
var B_PAGE=0;
function bTip(){return sGet('/api/stats').then(function(d){return parseInt(d.height!==undefined?d.height:d.blocks,10)||0;});}
function bAge(t){var s=Math.floor(Date.now()/1000-sNum(t));if(s<60)return s+'s ago';if(s<3600)return Math.floor(s/60)+'m ago';return Math.floor(s/3600)+'h ago';}
function bLoad(p){B_PAGE=p;bTip().then(function(T){
  var S=Math.max(0,T-25*p),E=Math.max(0,S-24);
  document.getElementById('blk-range').textContent='Showing blocks '+E.toLocaleString('en-US')+'\u2013'+S.toLocaleString('en-US')+' of '+T.toLocaleString('en-US');
  document.getElementById('blk-page').textContent='Page '+(p+1);
  document.getElementById('blk-newer').disabled=(p===0);document.getElementById('blk-older').disabled=(E===0);
  var reqs=[];for(var h=S;h>=E;h--){reqs.push(sGet('/api/v1/block/'+h).catch(function(){return null;}));}
  return Promise.all(reqs).then(function(list){
    var rows=[];list.forEach(function(b){if(!b||b.error!==undefined)return;
      var hash=String(b.hash||''),m=String(b.miner||b.winner||'');var r=sNum(b.reward_murn);
      rows.push(sRow([sLink('/block/height/'+encodeURIComponent(b.height),b.height,'color:var(--em)'),
        hash?sLink('/block/'+encodeURIComponent(hash),hash.substring(0,10)+'...'+hash.substring(hash.length-6),'','hash'):'\u2014',
        m?sLink('/address/'+encodeURIComponent(m),m.substring(0,10)+'...'+m.substring(m.length-4),'','miner-addr'):'\u2014',
        bAge(b.time),b.tx_count!==undefined?b.tx_count:(b.ntx!==undefined?b.ntx:0),(r?r.toFixed(4):'\u2014')+' MURN']));});
    var t=sTable(['Height','Hash','Miner','Time','Txns','Reward'],rows);t.id='blk-list';sPut(document.getElementById('blk-table'),t);});
}).catch(function(){});}
function bOlder(){bLoad(B_PAGE+1);}
function bNewer(){if(B_PAGE>0)bLoad(B_PAGE-1);}
function bJump(){var v=document.getElementById('blk-jump').value.trim();var h=parseInt(v,10);if(v===''||isNaN(h))return;
  bTip().then(function(T){bLoad(Math.max(0,Math.floor((T-h)/25)));}).catch(function(){});}
document.getElementById('blk-jump').addEventListener('keydown',function(e){if(e.key==='Enter')bJump();});
document.addEventListener('DOMContentLoaded',function(){bLoad(0);setInterval(function(){if(B_PAGE===0)bLoad(0);},15000);});
</script>
)HTML";

// Rules page body: static markup and styles with no script and no %HELPERS% placeholder, so it is
// served without WithHelpers. The contents links point at the ids r1 to r12 of the cards below, so
// renaming a card id breaks its link. Every figure on the page is literal text.
constexpr const char* kRulesPage = R"HTML(
<style>
.r-card h2{font-family:var(--head);color:var(--em);font-size:18px;margin-bottom:10px}
.r-card h3{color:var(--gold);font-size:14px;margin:12px 0 6px}
.r-card p,.r-card li{font-size:14px;margin-bottom:8px}
.r-chip{display:inline-block;font-family:var(--font);font-size:12px;background:var(--s3);border:1px solid var(--b2);border-radius:6px;padding:1px 8px;color:var(--em)}
.r-pill{display:inline-block;font-size:11px;border-radius:10px;padding:1px 8px;border:1px solid var(--b3);color:var(--em)}
.r-tbl{width:100%;border-collapse:collapse;font-size:13px}.r-tbl td,.r-tbl th{border-bottom:1px solid var(--b1);padding:6px 8px;text-align:left}
.r-toc{columns:2;font-size:13px}.r-toc a{color:var(--em)}
@media (max-width:600px){.r-toc{columns:1}}
</style>
<div class="card r-card"><h2>Murn Protocol &mdash; Rules &amp; Transparency</h2>
<p>This page describes the figures the network is built around, in plain words. It is a reference text: nothing on it is computed or enforced here.</p>
<div class="r-toc" id="rules-toc">
<div><a href="#r1">1. Block reward &amp; emission</a></div><div><a href="#r2">2. Coinbase split (50 / 20 / 20 / 10)</a></div>
<div><a href="#r3">3. Vault distribution math</a></div><div><a href="#r4">4. Vault drain protection</a></div>
<div><a href="#r5">5. Whale cap</a></div><div><a href="#r6">6. Multiplier system</a></div>
<div><a href="#r7">7. Stake lockup tiers</a></div><div><a href="#r8">8. Mining tier ladder</a></div>
<div><a href="#r9">9. Validator Pool</a></div><div><a href="#r10">10. Co-mining pool flushes</a></div>
<div><a href="#r11">11. Supply cap &amp; emission</a></div><div><a href="#r12">12. Privacy &amp; safety guarantees</a></div>
</div></div>
<div class="card r-card" id="r1"><h2>1. Block reward &amp; emission</h2><p>A block is targeted every <span class="r-chip">60 s</span>. Each block mints about <span class="r-chip">1.9025 MURN</span>, about <span class="r-chip">2,739 MURN</span> a day, up to the hard cap of <span class="r-chip">21,000,000 MURN</span>.</p></div>
<div class="card r-card" id="r2"><h2>2. Coinbase split (50 / 20 / 20 / 10)</h2><p><span class="r-pill">50%</span> to the block winner, <span class="r-pill">20%</span> to the co-mining pool, <span class="r-pill">20%</span> to the vault, <span class="r-pill">10%</span> to the validator pool. Transaction fees go to the vault.</p></div>
<div class="card r-card" id="r3"><h2>3. Vault distribution math</h2><p>Every <span class="r-chip">144 blocks</span> the vault pays a cycle budget: <span class="r-chip">payout = cycle budget &times; weight</span>, the weight being a participant's share of the weighted stake.</p></div>
<div class="card r-card" id="r4"><h2>4. Vault drain protection</h2><p>A bootstrap ramp over <span class="r-chip">90 days</span>, a participation bonus, and a cycle budget between <span class="r-chip">2 %</span> and <span class="r-chip">8 %</span> of the vault, never more than twice the vault's income since the last distribution.</p></div>
<div class="card r-card" id="r5"><h2>5. Whale cap</h2><p>No single address receives more than <span class="r-chip">50 %</span> of a cycle.</p></div>
<div class="card r-card" id="r6"><h2>6. Multiplier system</h2><p>Weight = mining tier &times; lockup tier, capped at <span class="r-chip">3.00&times;</span>.</p>
<table class="r-tbl"><tr><th>Mining</th><th>Lockup</th><th>Combined</th></tr><tr><td>1.00&times;</td><td>1.00&times;</td><td>1.00&times;</td></tr><tr><td>1.25&times;</td><td>1.10&times;</td><td>1.375&times;</td></tr><tr><td>1.50&times;</td><td>1.25&times;</td><td>1.875&times;</td></tr><tr><td>2.00&times;</td><td>1.50&times;</td><td>3.00&times;</td></tr><tr><td>3.00&times;</td><td>1.50&times;</td><td>3.00&times; (capped)</td></tr></table></div>
<div class="card r-card" id="r7"><h2>7. Stake lockup tiers</h2><table class="r-tbl"><tr><th>Lockup</th><th>Blocks</th><th>Multiplier</th></tr><tr><td>7 days</td><td>10,080</td><td>1.00&times;</td></tr><tr><td>14 days</td><td>20,160</td><td>1.10&times;</td></tr><tr><td>30 days</td><td>43,200</td><td>1.25&times;</td></tr><tr><td>90 days</td><td>129,600</td><td>1.50&times;</td></tr></table></div>
<div class="card r-card" id="r8"><h2>8. Mining tier ladder</h2><table class="r-tbl"><tr><th>Tier</th><th>Requirement</th><th>Multiplier</th></tr><tr><td>(none)</td><td>Just mine</td><td>1.00&times;</td></tr><tr><td>Bronze</td><td>7 of last 14 days</td><td>1.25&times;</td></tr><tr><td>Silver</td><td>21 of last 30 days</td><td>1.50&times;</td></tr><tr><td>Gold</td><td>150 of last 180 days</td><td>2.00&times;</td></tr><tr><td>Platinum</td><td>300 of last 365 days</td><td>2.50&times;</td></tr><tr><td>Diamond</td><td>900 of last 1,095 days</td><td>3.00&times;</td></tr></table></div>
<div class="card r-card" id="r9"><h2>9. Validator Pool</h2><p><span class="r-chip">10 %</span> of every coinbase, paid to validators by their endorsement count.</p></div>
<div class="card r-card" id="r10"><h2>10. Co-mining pool flushes</h2><p>Every <span class="r-chip">100 blocks</span> the pool pays its co-miners by their near-miss count.</p></div>
<div class="card r-card" id="r11"><h2>11. Supply cap &amp; emission</h2><p>There is no halving: the reward stays until the last blocks, which shrink to fit the cap; after that miners earn fees only.</p></div>
<div class="card r-card" id="r12"><h2>12. Privacy &amp; safety guarantees</h2><ul style="padding-left:20px"><li>Keys stay in the browser wallet.</li><li>Checkpoints and a <span class="r-chip">100-block</span> reorganisation limit.</li><li>One stake per address in the wallet.</li><li>The whale cap.</li></ul></div>
)HTML";

// The favicon's design for the manifest: '#' as %23, markup characters
// escaped, single quotes only, so it is valid as a data URL and inside a
// JSON string.
constexpr const char* kManifest =
    "{\"name\":\"Murn Explorer\",\"short_name\":\"Explorer\",\"description\":\"Murn blockchain explorer\","
    "\"start_url\":\"/\",\"display\":\"standalone\",\"background_color\":\"#020302\",\"theme_color\":\"#32F06E\","
    "\"icons\":[{\"src\":\"/icon-192.png\",\"sizes\":\"192x192\",\"type\":\"image/png\",\"purpose\":\"any\"},"
    "{\"src\":\"data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 200 200'%3E"
    "%3Crect width='200' height='200' rx='40' fill='%23050705'/%3E"
    "%3Ctext x='100' y='92' font-family='Arial,Helvetica,sans-serif' font-weight='900' font-size='120' "
    "fill='%233FF77A' text-anchor='middle' dominant-baseline='middle'%3EM%3C/text%3E"
    "%3Ctext x='100' y='178' font-family='Arial,Helvetica,sans-serif' font-weight='700' font-size='22' "
    "letter-spacing='2' fill='%233FF77A' text-anchor='middle'%3EEXPLORER%3C/text%3E%3C/svg%3E\","
    "\"sizes\":\"any\",\"type\":\"image/svg+xml\",\"purpose\":\"any\"}]}";

// Base64 text of the PNG that ServeIcon returns, taken from the included file; IconPng decodes it.
constexpr const char* b64_192 =
#include "explorer/icon_192.inc"
    ;

// Puts kHelpers in place of the first %HELPERS% only; 9 is the placeholder's length. A page
// without the placeholder comes back unchanged, and any second occurrence would stay in the script
// as literal text.
std::string WithHelpers(const char* page) {
  std::string out = page;
  const size_t at = out.find("%HELPERS%");
  if (at != std::string::npos) out.replace(at, 9, kHelpers);
  return out;
}

}  // namespace

// Decodes only on the first call. The function-local static is initialised once even when first
// calls run concurrently, and every caller gets a reference to the same bytes, held in a
// std::string that can carry zero bytes.
const std::string& IconPng() {
  static const std::string png_192 = base64_decode(b64_192);
  return png_192;
}

// The same text that ServeManifest sends.
const char* ManifestText() { return kManifest; }

// The helpers are spliced in once, on the first request, and the result is reused; only the
// HtmlWrap call runs per request.
HttpResponse BlockExplorer::ServeWalletPage(const HttpRequest&) {
  static const std::string content = WithHelpers(kWalletPage);
  return HttpResponse::HTML(HtmlWrap("Wallet", content, ""));
}

HttpResponse BlockExplorer::ServeTiers(const HttpRequest&) {
  // The same build-once pattern as the wallet page, here applied to the tiers body.
  static const std::string PAGE = WithHelpers(kTiersPage);
  return HttpResponse::HTML(HtmlWrap("Tiers", PAGE, "tiers"));
}

// This handler makes no chain calls; all block data comes from the script's requests to /api/stats
// and /api/v1/block/.
HttpResponse BlockExplorer::ServeBlocksPage(const HttpRequest&) {
  static const std::string PAGE = WithHelpers(kBlocksPage);
  return HttpResponse::HTML(HtmlWrap("Blocks", PAGE, "blocks"));
}

HttpResponse BlockExplorer::ServeRulesPage(const HttpRequest&) {
  // Copied once into a static string; the page needs no placeholder substitution.
  static const std::string PAGE = kRulesPage;
  return HttpResponse::HTML(HtmlWrap("Rules", PAGE, "rules"));
}

// The manifest constant goes out unchanged. Its data URL uses single quotes and %-escapes, so it
// fits inside the JSON string without further escaping.
HttpResponse BlockExplorer::ServeManifest(const HttpRequest&) { return HttpResponse::JSON(kManifest); }

// Built by hand rather than through the HTML or JSON helpers so the content type can be image/png.
// The body is set from the decoded bytes that IconPng returns.
HttpResponse BlockExplorer::ServeIcon(const HttpRequest&) {
  HttpResponse r;
  r.content_type = "image/png";
  r.body = IconPng();
  return r;
}

}  // namespace murn::explorer
