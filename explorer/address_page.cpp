// The page of one address: role, balance, blocks mined, tier, its largest
// unspent outputs with their origins, and the stake and history the
// browser loads.
#include <string>

#include "chain/blockchain.h"
#include "core/address.h"
#include "core/hex.h"
#include "explorer/block_explorer.h"
#include "explorer/escaping.h"
#include "explorer/layout.h"
#include "explorer/page_parts.h"
#include "ledgers/tier_engine.h"

namespace murn::explorer {

namespace {

// The limit handed to both output lookups. The table shows at most this many outputs, and a row at
// its end accounts for the rest from the count and total.
constexpr size_t kShownOutputs = 50;

struct Role {
  const char* border;
  const char* title;
};

struct Origin {
  const char* category;
  const char* text;
  const char* colour;
};

// Matched exactly against the category that ClassifyUTXOSource returns. Two categories share the
// validator label. A category not listed here gets a dash in the Type column and a gold value.
constexpr Origin kOrigins[] = {
    {"mining_reward", "&#9881; Mining Reward", "#32F06E"},
    {"staking_reward", "&#x1F512; Staking Reward", "#B07CFF"},
    {"endorsement_reward", "&#x2713; Validator Reward", "#FFD84A"},
    {"endorsement_payout", "&#x2713; Validator Reward", "#FFD84A"},
    {"pool_payout", "&#x25C6; Co-Mine Payout", "#4CB8FF"},
    {"vault_payout", "Vault Payout", "var(--gold)"},
    {"transfer_in", "&#x21B0; Transfer Received", "var(--em)"},
};

// Indexed by tier number 0 to 5. ServeAddress maps any other number to 0, which shows as Base.
const char* const kTierNames[] = {"Base", "Bronze", "Silver", "Gold", "Platinum", "Diamond"};
const char* const kTierColours[] = {"var(--muted)", "#CD7F32", "#C0C0C0", "#FFD700", "#E5E4E2", "#B9F2FF"};

// The history table and the stake tile, filled with DOM nodes and
// textContent only. ADDR is set by the page before this script; it runs
// once the layout's helpers (fmt) below the content are defined.
constexpr const char* kAddressScript = R"JS(
document.addEventListener('DOMContentLoaded',function(){
var TYPES={coinbase:['Block Reward','var(--em)'],vault_distribution:['Reward Distribution','#32F06E'],
staking_distribution:['Staking Reward','#B07CFF'],endorsement_reward:['Validator Reward','#FFD84A'],
comine_payout:['Co-Mine Payout','#4CB8FF'],endorsement:['Block Endorsement','#888'],stake_lock:['Stake Lock','#B07CFF'],
stake_unlock:['Stake Unlock','#B07CFF'],validator_register:['Validator Reg','#FFD84A'],sent:['Sent','var(--red)'],
received:['Received','var(--em)']};
var FEE_ONLY={endorsement:1,stake_lock:1,stake_unlock:1,validator_register:1};
function el(tag,text,style){var e=document.createElement(tag);if(text!==undefined&&text!==null)e.textContent=String(text);if(style)e.setAttribute('style',style);return e;}
function link(href,text,style,cls){var a=el('a',text,style);a.href=href;if(cls)a.className=cls;return a;}
function notice(box,text){while(box.firstChild)box.removeChild(box.firstChild);box.appendChild(el('div',text,'color:var(--muted);text-align:center'));}
var box=document.getElementById('tx-hist');
fetch('/api/txhistory?address='+encodeURIComponent(ADDR)).then(function(r){return r.json();}).then(function(d){
  var list=(d&&(Array.isArray(d)?d:(d.transactions||d.history)))||[];
  if(!list.length){notice(box,'No transactions found in scanned range.');return;}
  var t=el('table');t.className='tbl';var hr=el('tr');
  ['TXID','Block','Type','Amount Transferred','Fee'].forEach(function(h){hr.appendChild(el('th',h));});
  var th=el('thead');th.appendChild(hr);t.appendChild(th);var tb=el('tbody');
  list.forEach(function(x){
    var tr=el('tr');var id=String(x.txid||'');var net=parseFloat(x.net_murn)||0;var pos=net>=0;
    var kind=TYPES[x.type];var label=kind?kind[0]:String(x.type||'');var col=kind?kind[1]:(pos?'var(--em)':'var(--red)');
    var td=el('td');td.appendChild(link('/tx/'+encodeURIComponent(id),id.substring(0,12)+'...'+id.substring(56),'', 'hash'));tr.appendChild(td);
    td=el('td');td.appendChild(link('/block/height/'+encodeURIComponent(x.block_height),x.block_height,'color:var(--em);font-weight:700'));tr.appendChild(td);
    td=el('td');td.appendChild(el('span',label,'color:'+col));tr.appendChild(td);
    if(FEE_ONLY[x.type]){tr.appendChild(el('td','\u2014','color:var(--muted);font-weight:700'));}
    else{tr.appendChild(el('td',(pos?'+':'')+fmt(net,8)+' MURN','font-weight:700;color:'+(pos?col:'var(--red)')));}
    var fee=parseFloat(x.fee_murn)||0;
    if(fee>0){td=el('td','-'+fmt(fee,4)+' MURN','color:var(--red);font-weight:700;font-family:var(--font);font-size:11px');td.title='Network fee paid to the block miner';tr.appendChild(td);}
    else{tr.appendChild(el('td','\u2014','color:var(--muted);font-size:11px'));}
    tb.appendChild(tr);});
  t.appendChild(tb);while(box.firstChild)box.removeChild(box.firstChild);
  var wrap=el('div');wrap.className='tbl-scroll';wrap.appendChild(t);box.appendChild(wrap);
}).catch(function(){notice(box,'Could not load history.');});
fetch('/api/v1/address/'+encodeURIComponent(ADDR)).then(function(r){return r.json();}).then(function(d){
  var s=document.getElementById('addr-staked');
  s.textContent=(d&&d.staked_murn!==undefined)?(parseFloat(d.staked_murn)||0).toFixed(2)+' MURN':'0.00 MURN';
}).catch(function(){document.getElementById('addr-staked').textContent='--';});
});
)JS";

}  // namespace

// Builds the page on the server from the output lookup, the blocks mined and the tier. It then
// appends a script that fills the staked tile and the history table in the browser.
HttpResponse BlockExplorer::ServeAddress(const HttpRequest&, const std::string& address) {
  ScriptOutputs outputs;
  const Bytes script = AddressToScript(address);
  // Outputs are looked up only for text that starts with M, is longer than 24 characters and
  // converts to a non-empty script. Anything else leaves outputs default-constructed.
  if (!address.empty() && address[0] == 'M' && address.size() > 24 && !script.empty()) {
    // The vault's list comes from VaultListedOutputs rather than from the per-script lookup.
    if (address == builtins_.vault) outputs = *VaultListedOutputs(kShownOutputs);
    else outputs = chain_->GetUTXOsForScript(script, kShownOutputs);
  }
  // Blocks mined and tier are keyed by the hex of a 25-byte script. A script of any other length
  // leaves mined at 0 and the tier default-constructed.
  const std::string key = script.size() == 25 ? BytesToHex(script) : std::string();
  const uint64_t mined = key.empty() ? 0 : chain_->GetBlocksMined(key);
  TierInfo tier;
  if (tiers_ != nullptr && !key.empty()) tier = tiers_->GetTier(key);
  // Guards the two name and colour tables. For example, a tier of 7 or -1 indexes entry 0, Base,
  // while the multiplier shown is still tier.multiplier.
  const size_t t = tier.tier >= 0 && tier.tier <= 5 ? static_cast<size_t>(tier.tier) : 0;

  // Checked in the order vault, pool, validator pool; any other address keeps the plain border and
  // title.
  Role role{"var(--border)", "Address"};
  if (address == builtins_.vault) role = {"var(--gold)", "Vault Address"};
  else if (address == builtins_.pool) role = {"var(--blue)", "Co-Mining Pool Address"};
  else if (address == builtins_.endorsement_pool) role = {"#B07CFF", "Validator Pool Address"};
  // html goes into element text and attributes. js goes into single-quoted string literals in the
  // inline script.
  const std::string html = HtmlEscape(address);
  const std::string js = JsEscape(address);

  std::string c = std::string("<div class=\"card\" style=\"border-color:") + role.border + "\">";
  c += "<div style=\"display:flex;flex-wrap:wrap;gap:12px\"><div style=\"flex:1;min-width:0\">";
  c += std::string("<div class=\"card-title\">") + role.title + "</div>";
  c += "<div id=\"addr-text\" style=\"font-family:var(--font);font-size:11px;color:var(--gold);word-break:break-all\">" +
       html + "</div>";
  c += "<div style=\"margin-top:8px\"><span id=\"addr-box\" style=\"font-family:var(--font);font-size:11px;"
       "color:var(--em);border:1px solid var(--b2);border-radius:4px;padding:10px 14px;background:var(--s3);"
       "display:inline-block;word-break:break-all\">" +
       html + "</span> " + RoleBadge(address, builtins_) + "</div>";
  // The onclick value is HTML-decoded before the browser parses it as script, so the JS-escaped
  // address is HTML-escaped on top.
  c += "<button id=\"copy-addr\" style=\"margin-top:8px;font-family:var(--font);font-size:11px;color:var(--muted);"
       "border:1px solid var(--b2);background:var(--s3);border-radius:4px;padding:4px 10px;cursor:pointer\" "
       "onclick=\"copyAddr(this,'" +
       HtmlEscape(js) + "')\">Copy Address</button>";
  c += "</div></div>";
  c += "<div class=\"stat-grid\" style=\"margin-top:16px\">";
  // The balance shows 2 decimals, while values in the table below use 4.
  c += StatTile("Balance", CoinsText(outputs.total, 2), "gold", "MURN", "addr-balance", "");
  c += StatTile("UTXOs", Num(outputs.count), "", "", "addr-utxos", "");
  c += StatTile("Blocks Mined", Num(mined), "em", "", "addr-mined", "");
  c += StatTile("Mining Tier",
                 std::string("<span style=\"color:") + kTierColours[t] + "\">" + kTierNames[t] + " &mdash; " +
                     Fixed(tier.multiplier, 2) + "&times;</span>",
                 "", "", "addr-tier", "");
  // A placeholder that kAddressScript fills from /api/v1/address. It shows 0.00 MURN when the
  // reply has no staked_murn and -- when the request fails.
  c += StatTile("Staked", "Loading...", "", "", "addr-staked", "");
  c += "</div></div>\n";

  if (outputs.count > 0) {
    std::string rows;
    uint64_t shown_total = 0;
    // shown_total counts only the listed outputs so the overflow row can give what is left. For
    // example, a count of 60 with 50 listed worth X out of a total T gives "... and 10 more UTXOs
    // totaling T − X".
    for (const UTXO& u : outputs.utxos) {
      shown_total += u.value;
      const std::string category = ClassifyUTXOSource(u);
      const Origin* origin = nullptr;
      for (const Origin& o : kOrigins)
        if (category == o.category) origin = &o;
      const std::string colour = origin ? origin->colour : "var(--gold)";
      const std::string type = origin ? std::string("<span style=\"font-size:10px;color:") + origin->colour + "\">" +
                                            origin->text + "</span>"
                                      : std::string("<span style=\"font-size:10px;color:var(--muted)\">&mdash;</span>");
      const std::string id = HashToHex(u.txid);
      rows += "<tr><td style=\"font-family:var(--font);font-size:11px;color:" + colour + "\">" + CoinsText(u.value, 4) +
              " MURN</td><td><a class=\"hash\" href=\"/tx/" + id + "\">" + ShortTxid(id) +
              "</a></td><td style=\"color:var(--muted)\">#" + Num(u.vout) + "</td><td>" + type +
              "</td><td><a class=\"hash\" style=\"color:var(--em);font-weight:700\" href=\"/block/height/" +
              Num(u.height) + "\">" + Num(u.height) + "</a></td></tr>";
    }
    if (outputs.count > outputs.utxos.size()) {
      rows += "<tr><td colspan=\"4\" style=\"text-align:center;color:var(--muted);font-size:11px\">... and " +
              Num(outputs.count - outputs.utxos.size()) + " more UTXOs totaling " +
              CoinsText(outputs.total - shown_total, 4) + " MURN</td></tr>";
    }
    c += Card("Unspent Outputs (" + Num(outputs.count) + ")", Table({"Value", "TXID", "Output", "Type", "Block"}, rows));
  }
  // The script replaces this text with the table, or with a notice when the list is empty or the
  // request fails.
  c += Card("Transaction History", "<div id=\"tx-hist\">Loading...</div>");
  // ADDR must be defined before kAddressScript, which reads it. copyAddr copies through a hidden
  // textarea and execCommand, ignoring a failure, and shows Copied! for 1.5 s before restoring the
  // button's text and colour.
  c += "<script>\nvar ADDR='" + js + "';\n"
       "function copyAddr(b,t){var a=document.createElement('textarea');a.value=t;a.style.position='fixed';"
       "a.style.opacity='0';document.body.appendChild(a);a.select();try{document.execCommand('copy');}catch(e){}"
       "document.body.removeChild(a);var o=b.textContent,c=b.style.color;b.textContent='Copied!';b.style.color='#32F06E';"
       "setTimeout(function(){b.textContent=o;b.style.color=c;},1500);}\n" +
       std::string(kAddressScript) + "</script>\n";
  // The page title carries only the first 8 characters of the address, escaped.
  return HttpResponse::HTML(HtmlWrap("Address " + HtmlEscape(address.substr(0, 8)) + "...", c, ""));
}

}  // namespace murn::explorer
