/*
 * Builds the explorer's page shell: HtmlWrap wraps every page body in one HTML document. The
 * document holds the head, the inline styles, a mobile header, tab bar and More menu, a desktop
 * sidebar, the search bar, a footer and a small script. The links to the wallet, the buy page and
 * the public site, and an optional font stylesheet, come from a process-wide LayoutSettings
 * guarded by a mutex. HtmlWrap copies the settings once per call, so a concurrent
 * SetLayoutSettings never mixes two settings in one page. The active key picks which sidebar item
 * and which mobile tab are drawn as current.
 */
#include "explorer/layout.h"

#include <mutex>

#include "core/deployment_settings.h"
#include "explorer/escaping.h"

namespace murn::explorer {

namespace {

// Describes a sidebar link. key is both the path after '/' and the value of active that marks it;
// icon is an HTML character reference written as is.
struct NavEntry {
  const char* key;
  const char* label;
  const char* icon;
};

// The empty key is the dashboard: it links to "/" and is marked when active is empty. Each other
// key is a single-segment page path in the router's page table.
constexpr NavEntry kSidebar[] = {
    {"", "Dashboard", "&#x25A6;"},     {"blocks", "Blocks", "&#x229E;"},     {"staking", "Staking", "&#x2B21;"},
    {"vault", "Vault", "&#x25C8;"},    {"tiers", "Tiers", "&#x25B2;"},       {"rich", "Rich List", "&#x2605;"},
    {"validators", "Validators", "&#x2713;"}, {"rules", "Rules", "&#x2261;"},
};

// Describes a link with an icon, used for the mobile bottom tabs.
struct LinkEntry {
  const char* label;
  const char* icon;
  const char* link;  // null: filled from the settings
};

// These are the bottom tabs. A tab is marked when its link equals "/" followed by active, so Home
// is marked for an empty active and Validate for "validators".
constexpr LinkEntry kTabs[] = {
    {"Home", "&#x25A6;", "/"},
    {"Blocks", "&#x229E;", "/blocks"},
    {"Staking", "&#x2B21;", "/staking"},
    {"Validate", "&#x2713;", "/validators"},
};

// Guards every read and write of g_settings.
std::mutex g_settings_mutex;
// Starts from the deployment defaults; SetLayoutSettings replaces it whole.
LayoutSettings g_settings = DefaultLayoutSettings();

// "https://host/path" -> "host".
std::string HostOf(const std::string& url) {
  // With no "://", the host is read from the start, so "host/x" gives "host". The host runs to the
  // first '/', '?' or '#', or to the end.
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// "https://host/path" -> "https://host".
std::string OriginOf(const std::string& url) {
  size_t start = url.find("://");
  // Without a scheme there is no origin, and HtmlWrap then writes no preconnect link.
  if (start == std::string::npos) return std::string();
  // Cuts at the first '/', '?' or '#' after the host. substr(0, npos) keeps a URL that is only an
  // origin whole.
  size_t end = url.find_first_of("/?#", start + 3);
  return url.substr(0, end);
}

// The favicon is an inline data: URL of percent-encoded SVG, so the tab icon needs no request.
// Colour '#' is written %23, since a raw '#' would begin the URL's fragment.
constexpr char kFavicon[] =
    "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 200 200'%3E"
    "%3Crect width='200' height='200' rx='40' fill='%23050705'/%3E"
    "%3Ctext x='100' y='90' font-family='Arial,Helvetica,sans-serif' font-weight='900' font-size='110' "
    "fill='%233FF77A' text-anchor='middle' dominant-baseline='middle'%3EM%3C/text%3E"
    "%3Ctext x='100' y='175' font-family='Arial,Helvetica,sans-serif' font-weight='700' font-size='20' "
    "letter-spacing='2' fill='%233FF77A' text-anchor='middle'%3EEXPLORER%3C/text%3E%3C/svg%3E";

// The whole stylesheet is inlined into each page. Below 900px the sidebar is hidden, the mobile
// header and tab bar are shown, and .main becomes its own scroll area. Its paddings of 44px on
// top, and the tab bar's height plus the safe-area inset below, match the fixed heights of
// .mob-header and #explorer-mobile-nav. #explorer-more-menu sits at that same height above the
// bottom, so changing one height means changing the others. The min-width 901px rule uses
// !important so the More menu stays hidden on wide screens even after the script sets an inline
// display:block.
constexpr char kStyle[] = R"CSS(
:root{--bg:#020302;--s1:#070907;--s2:#0C0E0C;--s3:#121412;--b1:rgba(50,240,110,.08);--b2:rgba(50,240,110,.14);--b3:rgba(50,240,110,.25);--em:#32F06E;--em2:#28CC5C;--em-dim:rgba(50,240,110,.07);--em-dark:rgba(50,240,110,.04);--gold:#FFD84A;--red:#FF4C4C;--blue:#4CB8FF;--purple:#B07CFF;--btc:#F7931A;--text:#CACACA;--muted:#707070;--muted2:#484848;--border:rgba(50,240,110,.08);--border2:rgba(50,240,110,.14);--font:'SF Mono','Menlo','Cascadia Code','JetBrains Mono',ui-monospace,monospace;--head:-apple-system,BlinkMacSystemFont,'Segoe UI','Helvetica Neue',Arial,sans-serif;--sans:-apple-system,BlinkMacSystemFont,'Segoe UI','Helvetica Neue',Arial,sans-serif}
*{box-sizing:border-box;margin:0;padding:0}
html,body{background:var(--bg)}
body{font-family:var(--sans);font-size:23px;line-height:1.6;color:var(--text);min-height:100vh}
body::before{content:'';position:fixed;inset:0;pointer-events:none;z-index:0;background-image:linear-gradient(rgba(50,240,110,.025) 1px,transparent 1px),linear-gradient(90deg,rgba(50,240,110,.025) 1px,transparent 1px);background-size:40px 40px;animation:gridPulse 6s ease-in-out infinite}
@keyframes gridPulse{0%,100%{opacity:.6}50%{opacity:1}}
*{scrollbar-width:thin;scrollbar-color:var(--b3) transparent}
::-webkit-scrollbar{width:6px;height:6px}::-webkit-scrollbar-thumb{background:var(--b3);border-radius:3px}
a{color:inherit;text-decoration:none}
.sidebar{position:fixed;left:0;top:0;width:240px;height:100vh;background:linear-gradient(180deg,#060806 0%,#030403 100%);border-right:1px solid var(--b1);z-index:10;overflow-y:auto;display:flex;flex-direction:column}
.logo-wrap{padding:28px 24px 20px}
.logo{font-family:var(--head);font-size:26px;font-weight:800;color:var(--em);letter-spacing:7px;animation:logoGlow 4s ease-in-out infinite}
.logo span,.mob-logo span{color:#fff}
@keyframes logoGlow{0%,100%{text-shadow:0 0 8px rgba(50,240,110,.3)}50%{text-shadow:0 0 18px rgba(50,240,110,.6)}}
.logo-sub{font-size:11px;color:var(--muted);letter-spacing:3px;text-transform:uppercase;margin-top:4px}
.nav{display:flex;flex-direction:column;padding:8px 0}
.nav-item{display:block;padding:10px 24px;font-size:16px;font-weight:500;color:var(--muted);border-left:2px solid transparent;transition:all .2s}
.nav-item:hover{color:var(--text);background:var(--em-dark)}
.nav-item.active{color:var(--em);border-left-color:var(--em);background:linear-gradient(90deg,rgba(50,240,110,.1),transparent)}
.nav-item.active .nav-icon{text-shadow:0 0 10px var(--em)}
.nav-icon{display:inline-block;width:22px;text-align:center}
.sidebar-links{margin-top:auto;padding:20px 24px;display:flex;flex-direction:column;gap:8px}
.sidebar-btn{display:block;text-align:center;padding:8px 12px;border:1px solid var(--b2);border-radius:8px;font-family:var(--head);font-size:12px;font-weight:700;text-transform:uppercase;letter-spacing:1px;color:var(--em)}
.sidebar-btn-em{background:var(--em);color:#000;border-color:var(--em)}
.main{margin-left:240px;position:relative;z-index:1;min-height:100vh}
.search-bar{display:flex;gap:8px;padding:16px 32px;border-bottom:1px solid var(--b1)}
.search-bar input{flex:1;background:var(--s3);border:1px solid var(--b2);border-radius:10px;padding:10px 14px;color:var(--text);font-family:var(--font);font-size:14px;outline:none}
.search-bar input:focus{border-color:var(--em)}
.search-bar button{background:var(--em-dim);border:1px solid var(--b2);border-radius:10px;color:var(--em);padding:0 16px;cursor:pointer;font-size:16px}
.container{max-width:1400px;margin:0 auto;padding:32px;position:relative;z-index:1;animation:rise .4s ease-out}
@keyframes rise{from{opacity:0;transform:translateY(12px)}to{opacity:1;transform:none}}
.card{background:linear-gradient(180deg,var(--s2),var(--s1));border:1px solid rgba(50,240,110,.12);border-radius:14px;padding:24px 28px;margin-bottom:16px;overflow-x:auto;position:relative;animation:cardGlow 6s ease-in-out infinite;transition:transform .2s,border-color .2s}
.card::before{content:'';position:absolute;left:0;top:0;bottom:0;width:2px;background:var(--em);opacity:0;transition:opacity .2s}
.card:hover{border-color:var(--b3);transform:translateY(-2px)}.card:hover::before{opacity:1}
@keyframes cardGlow{0%,100%{box-shadow:0 0 0 rgba(50,240,110,0)}50%{box-shadow:0 0 24px rgba(50,240,110,.04)}}
.card-title{font-family:var(--head);font-size:17px;font-weight:600;text-transform:uppercase;letter-spacing:3px;color:var(--muted);margin-bottom:16px}
.stat-grid{display:grid;grid-template-columns:repeat(auto-fill,minmax(200px,1fr));gap:10px}
.stat{background:var(--s3);border-radius:12px;padding:20px 24px;transition:transform .2s}.stat:hover{transform:translateY(-1px)}
.stat-label{font-size:15px;text-transform:uppercase;color:var(--muted);letter-spacing:1px}
.stat-value{font-family:var(--head);font-size:34px;font-weight:700;color:#fff}
.stat-value.em{color:var(--em);text-shadow:0 0 12px rgba(50,240,110,.4)}.stat-value.gold{color:var(--gold)}
.stat-sub{font-size:13px;color:var(--muted)}
.tbl-scroll{overflow-x:auto}
.tbl{width:100%;min-width:480px;border-collapse:collapse}
.tbl th{font-size:14px;text-transform:uppercase;color:var(--muted);text-align:left;padding:8px 10px;border-bottom:1px solid var(--b2);font-weight:600;letter-spacing:1px}
.tbl td{font-size:18px;padding:8px 10px;border-bottom:1px solid var(--b1)}
.tbl tr:hover td{background:var(--em-dark)}
.hash{font-family:var(--font);font-size:14px;color:var(--btc);display:inline-block;max-width:180px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;vertical-align:bottom}
.addr{font-family:var(--font);font-size:14px;color:var(--gold);display:inline-block;max-width:160px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;vertical-align:bottom}
.miner-addr{font-family:var(--font);color:var(--em);display:inline-block;max-width:180px;overflow:hidden;text-overflow:ellipsis;white-space:nowrap;vertical-align:bottom}
.mono{font-family:var(--font);font-size:14px;word-break:break-all}
.badge{display:inline-block;padding:2px 10px;border-radius:20px;font-size:13px;font-weight:600}
.badge-active{color:var(--em);background:var(--em-dim);border:1px solid var(--b3);box-shadow:0 0 10px rgba(50,240,110,.25)}
.badge-inactive{color:var(--muted);background:var(--s2);border:1px solid var(--b1)}
.live-dot{display:inline-block;width:6px;height:6px;border-radius:50%;background:var(--em);animation:beat 2s ease-in-out infinite}
@keyframes beat{0%,100%{transform:scale(1);opacity:1}50%{transform:scale(1.4);opacity:.6}}
.vault-bar-track{height:8px;background:var(--s3);border-radius:4px;overflow:hidden}
.vault-bar-fill{height:100%;min-width:2px;background:linear-gradient(90deg,var(--em-dark),var(--em));transition:width .8s ease;animation:barGlow 3s ease-in-out infinite}
@keyframes barGlow{0%,100%{box-shadow:0 0 4px rgba(50,240,110,.3)}50%{box-shadow:0 0 12px rgba(50,240,110,.7)}}
.progress-track{height:6px;background:var(--s3);border-radius:3px;overflow:hidden}
.progress-fill{height:100%;min-width:2px;background:linear-gradient(90deg,var(--em-dark),var(--em));transition:width .8s ease}
.grid-2{display:grid;grid-template-columns:1fr 1fr;gap:16px}
.input-row{display:flex;gap:8px;flex-wrap:wrap}
.murn-input{flex:1;background:var(--s3);border:1px solid var(--b2);border-radius:8px;padding:10px 12px;color:var(--text);font-family:var(--font);font-size:12px;outline:none}
.murn-input:focus{border-color:var(--em)}
.murn-btn{background:var(--em);color:#000;border:none;border-radius:8px;padding:10px 18px;font-family:var(--head);font-size:12px;font-weight:700;text-transform:uppercase;cursor:pointer}
.murn-btn-ghost{background:transparent;color:var(--em);border:1px solid var(--em);border-radius:8px;padding:10px 18px;font-family:var(--head);font-size:12px;font-weight:700;text-transform:uppercase;cursor:pointer}
.fi{width:100%;background:var(--s3);border:1px solid var(--b2);border-radius:8px;padding:10px 12px;color:var(--text);font-family:var(--font);font-size:12px;outline:none}
.btn{font-family:var(--head);font-size:12px;font-weight:700;text-transform:uppercase;border:none;border-radius:8px;padding:10px 18px;cursor:pointer;background:var(--em);color:#000}
.btn-btc{background:#f7931a;color:#000}.btn-red{background:var(--red);color:#000}
.alert{display:none;padding:10px 14px;border-radius:8px;border:1px solid var(--b2);margin:8px 0}
.info-box{border:1px solid var(--b2);background:var(--s2);border-radius:10px;padding:12px 16px}
.info-row{display:flex;justify-content:space-between;gap:12px;padding:4px 0}
.step{display:flex;gap:10px;align-items:flex-start;margin:8px 0}
.step-num{flex:none;width:24px;height:24px;border-radius:50%;background:var(--em-dim);color:var(--em);display:flex;align-items:center;justify-content:center;font-size:12px;font-weight:700}
.step-text{font-size:13px}
.ticker{display:flex;flex-wrap:wrap;gap:24px;align-items:baseline}
.tk-lbl{font-size:10px;text-transform:uppercase;color:var(--muted)}.tk-price{font-size:24px;font-weight:700}.tk-val{font-size:15px}
.c-buy{color:var(--em)}.c-sell{color:var(--red)}.c-btc{color:#f7931a}
.ob-hdr{font-size:10px;text-transform:uppercase;color:var(--muted)}.ob-row{font-size:12px}.ob-row:hover{background:var(--em-dim)}
.footer{border-top:1px solid var(--b1);text-align:center;font-size:12px;color:var(--muted);padding:20px;margin-left:240px;position:relative;z-index:1}
.footer a{color:var(--muted);text-decoration:none}
.mob-header,#explorer-mobile-nav,#explorer-more-menu{display:none}
.mob-header{position:fixed;top:0;left:0;right:0;height:44px;z-index:20;background:rgba(2,3,2,.8);backdrop-filter:blur(12px);-webkit-backdrop-filter:blur(12px);border-bottom:1px solid var(--b1);align-items:center;justify-content:center}
.mob-logo{font-family:var(--head);font-size:18px;font-weight:800;color:var(--em);letter-spacing:4px}
#explorer-mobile-nav{position:fixed;bottom:0;left:0;right:0;height:calc(74px + env(safe-area-inset-bottom));padding-bottom:env(safe-area-inset-bottom);z-index:20;background:rgba(4,6,4,.95);border-top:1px solid var(--b2);animation:navGlow 3s ease-in-out infinite}
@keyframes navGlow{0%,100%{box-shadow:0 -2px 10px rgba(50,240,110,.05)}50%{box-shadow:0 -2px 18px rgba(50,240,110,.15)}}
.mob-tab{flex:1;display:flex;flex-direction:column;align-items:center;justify-content:center;gap:2px;color:var(--muted);background:none;border:none;font-family:var(--sans);position:relative;cursor:pointer}
.mob-icon{font-size:20px;line-height:1;transition:transform .2s}.mob-label{font-size:10px;text-transform:uppercase;letter-spacing:1px}
.mob-tab.active{color:var(--em)}
.mob-tab.active::before{content:'';position:absolute;top:0;left:50%;width:28px;height:2px;margin-left:-14px;background:var(--em)}
.mob-tab.active .mob-icon{transform:translateY(-2px) scale(1.08)}
#explorer-more-menu{position:fixed;left:0;right:0;bottom:calc(74px + env(safe-area-inset-bottom));z-index:19;background:var(--s1);border-top:1px solid var(--b2);padding:16px}
.mob-more-btn{display:flex;flex-direction:column;align-items:center;gap:4px;padding:12px 6px;border:1px solid var(--b1);border-radius:10px;background:var(--s2);font-size:12px;color:var(--text)}
@media (max-width:900px){
.sidebar{display:none}
.mob-header{display:flex}
#explorer-mobile-nav{display:flex}
html,body{overflow:hidden;height:100%}
.main{margin-left:0;padding-top:44px;padding-bottom:calc(74px + env(safe-area-inset-bottom));height:100vh;overflow-y:auto}
.grid-2{grid-template-columns:1fr}
.stat-grid{grid-template-columns:repeat(2,1fr)}
.footer{margin-left:0!important}
}
@media (min-width:901px){.mob-header,#explorer-mobile-nav,#explorer-more-menu{display:none!important}}
@media (max-width:600px){
body{font-size:14px}
.logo{font-size:17px;letter-spacing:3px}
.container{padding:10px 12px}
.card{padding:12px;margin-bottom:10px}
.stat{padding:10px}.stat-label{font-size:10px}.stat-value{font-size:20px}
.tbl th{font-size:10px}.tbl td{font-size:12px}
.hash,.addr{font-size:12px;max-width:100px}
.input-row{flex-direction:column}
.murn-btn,.murn-btn-ghost{width:100%}
.tk-price{font-size:18px}.tk-val{font-size:13px}
.search-bar input{font-size:12px}
#index-search-card{display:none}
}
)CSS";

// Search routing runs in the browser: 64 hex digits go to /block/, digits only to /block/height/,
// text starting with 'M' to /address/, and anything else to /tx/, all paths Route serves. The
// document click handler closes the open More menu on clicks outside it. It lets a click on the
// More tab through by finding toggleExplorerMore in that button's onclick text, so the button
// markup and this check must use the same name.
constexpr char kScript[] = R"JS(<script>
function doSearch(){var q=document.getElementById('gsearch').value.trim();if(!q)return;
if(/^[0-9a-fA-F]{64}$/.test(q)){window.location.href='/block/'+q;}
else if(/^[0-9]+$/.test(q)){window.location.href='/block/height/'+q;}
else if(q.charAt(0)==='M'){window.location.href='/address/'+q;}
else{window.location.href='/tx/'+q;}}
function fmt(n,dec){if(dec===undefined)dec=2;return parseFloat(n).toLocaleString('en-US',{minimumFractionDigits:dec,maximumFractionDigits:dec});}
function shortHash(h){if(!h)return '';return h.substring(0,8)+'...'+h.substring(h.length-6);}
function toggleExplorerMore(){var m=document.getElementById('explorer-more-menu');if(!m)return;m.style.display=(m.style.display==='block')?'none':'block';}
(function(){var s=document.getElementById('gsearch');if(s)s.addEventListener('keydown',function(e){if(e.key==='Enter')doSearch();});
document.addEventListener('click',function(e){var m=document.getElementById('explorer-more-menu');if(!m||m.style.display!=='block')return;
if(m.contains(e.target))return;var b=e.target.closest?e.target.closest('button.mob-tab'):null;
if(b&&(b.getAttribute('onclick')||'').indexOf('toggleExplorerMore')>=0)return;m.style.display='none';});})();
</script>)JS";

void AppendMoreEntry(std::string& out, const char* label, const char* icon, const std::string& link) {
  // Only link is escaped; label and icon go in as written, and every caller passes literal text or
  // a character reference.
  out += "<a class=\"mob-more-btn\" href=\"" + HtmlEscape(link) + "\"";
  // A link starting with "http" opens in a new tab, with noopener so the new page gets no handle
  // on this one. Site paths such as /vault stay in the same tab.
  if (link.rfind("http", 0) == 0) out += " target=\"_blank\" rel=\"noopener\"";
  out += "><span style=\"font-size:18px\">";
  out += icon;
  out += "</span><span>";
  out += label;
  out += "</span></a>\n";
}

}  // namespace

LayoutSettings DefaultLayoutSettings() {
  // The struct is filled positionally, so these four values must stay in the order LayoutSettings
  // declares its fields.
  return LayoutSettings{WEB_WALLET_ORIGIN, BUY_PAGE_URL, PUBLIC_SITE_URL, WEB_FONT_STYLESHEET_URL};
}

LayoutSettings CurrentLayoutSettings() {
  // Returns a copy made under the lock, so a caller keeps one consistent set while
  // SetLayoutSettings runs.
  std::lock_guard lock(g_settings_mutex);
  return g_settings;
}

void SetLayoutSettings(const LayoutSettings& settings) {
  std::lock_guard lock(g_settings_mutex);
  g_settings = settings;
}

std::string HtmlWrap(const std::string& title, const std::string& content, const std::string& active) {
  // One snapshot serves the whole page; wallet and buy are escaped once and reused by the More
  // menu's neighbours, the sidebar and the footer.
  const LayoutSettings s = CurrentLayoutSettings();
  const std::string wallet = HtmlEscape(s.wallet_url);
  const std::string buy = HtmlEscape(s.buy_url);
  std::string out;
  // Reserved up front for the fixed markup around content, most of it the inline stylesheet.
  out.reserve(content.size() + 24'000);
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"UTF-8\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0, maximum-scale=1.0, "
         "user-scalable=no\">\n";
  out += "<title>" + title + " &mdash; MURN Explorer</title>\n";
  out += std::string("<link rel=\"icon\" type=\"image/svg+xml\" href=\"") + kFavicon + "\">\n";
  out += "<link rel=\"apple-touch-icon\" sizes=\"180x180\" href=\"/icon-192.png\">\n";
  out += "<link rel=\"manifest\" href=\"/manifest.json\">\n";
  out += "<meta name=\"apple-mobile-web-app-capable\" content=\"yes\">\n";
  out += "<meta name=\"apple-mobile-web-app-title\" content=\"Explorer\">\n";
  // An empty font_stylesheet leaves out both the preconnect and the stylesheet link, and the pages
  // use the font stacks named in the CSS.
  if (!s.font_stylesheet.empty()) {
    // Loaded as print media and switched on arrival, so an unreachable font
    // host never holds up the page.
    const std::string origin = OriginOf(s.font_stylesheet);
    if (!origin.empty()) out += "<link rel=\"preconnect\" href=\"" + HtmlEscape(origin) + "\" crossorigin>\n";
    out += "<link rel=\"stylesheet\" href=\"" + HtmlEscape(s.font_stylesheet) +
           "\" media=\"print\" onload=\"this.media='all'\">\n";
  }
  out += "<style>";
  out += kStyle;
  out += "</style>\n</head>\n<body>\n";

  out += "<div class=\"mob-header\"><a href=\"/\" class=\"mob-logo\">MURN<span>.</span></a></div>\n";

  out += "<nav id=\"explorer-mobile-nav\">\n";
  for (const LinkEntry& tab : kTabs) {
    // tab.link is a C string compared with a std::string, so the texts are compared; active
    // "blocks" marks /blocks.
    const bool marked = tab.link == "/" + active;
    out += std::string("<a href=\"") + tab.link + "\" class=\"mob-tab" + (marked ? " active" : "") + "\">\n";
    out += std::string("<span class=\"mob-icon\">") + tab.icon + "</span>\n";
    out += std::string("<span class=\"mob-label\">") + tab.label + "</span>\n</a>\n";
  }
  // The More tab is a button, not a link, and its onclick text is what the document click handler
  // in kScript looks for.
  out += "<button class=\"mob-tab\" onclick=\"toggleExplorerMore()\">\n<span class=\"mob-icon\">&#x22EF;</span>\n"
         "<span class=\"mob-label\">More</span>\n</button>\n</nav>\n";

  // The stylesheet hides this menu until toggleExplorerMore sets display:block. It holds four site
  // pages and the two links taken from the settings.
  out += "<div id=\"explorer-more-menu\"><div style=\"display:grid;grid-template-columns:repeat(3,1fr);gap:10px\">\n";
  AppendMoreEntry(out, "Vault", "&#x25C8;", "/vault");
  AppendMoreEntry(out, "Mining", "&#x2B22;", "/mining");
  AppendMoreEntry(out, "Rich", "&#x2606;", "/rich");
  AppendMoreEntry(out, "Rules", "&#x2261;", "/rules");
  AppendMoreEntry(out, "Wallet", "&#x25B3;", s.wallet_url);
  AppendMoreEntry(out, "Buy", "&#x2295;", s.buy_url);
  out += "</div></div>\n";

  out += "<div class=\"sidebar\"><div class=\"logo-wrap\"><a href=\"/\" class=\"logo\">MURN<span>.</span></a>"
         "<div class=\"logo-sub\">Block Explorer</div></div>\n<nav class=\"nav\">";
  for (const NavEntry& e : kSidebar) {
    // The sidebar marks on exact equality with the key, and its href is "/" plus the key, so the
    // dashboard entry links to "/".
    const bool marked = active == e.key;
    out += std::string("<a href=\"/") + e.key + "\" class=\"nav-item" + (marked ? " active" : "") +
           "\"><span class=\"nav-icon\">" + e.icon + "</span> " + e.label + "</a>";
  }
  // margin-top:auto in .sidebar-links pushes the Wallet and Buy buttons to the bottom of the
  // sidebar.
  out += "</nav>\n<div class=\"sidebar-links\"><a href=\"" + wallet + "\" class=\"sidebar-btn\">Wallet</a>";
  out += "<a href=\"" + buy + "\" class=\"sidebar-btn sidebar-btn-em\">Buy MURN</a></div></div>\n";

  // kScript's doSearch and Enter-key listener both find the input by its id, gsearch.
  out += "<div class=\"main\"><div class=\"search-bar\"><input id=\"gsearch\" "
         "placeholder=\"Search block, tx, or address...\" autocomplete=\"off\">"
         "<button onclick=\"doSearch()\">&#9166;</button></div>\n<div class=\"container\">\n";
  out += content;
  out += "\n</div>\n</div>\n";
  // The separator between footer links is a non-breaking space, a middle dot and another
  // non-breaking space.
  const char* sep = " &nbsp;&middot;&nbsp; ";
  // The inline margin-left:240px clears the desktop sidebar; below 900px the stylesheet's
  // margin-left:0!important overrides it. The site link shows only the host, taken by HostOf.
  out += "<footer class=\"footer\" style=\"margin-left:240px\"><a href=\"" + HtmlEscape(s.site_url) +
         "\" style=\"color:var(--muted);text-decoration:none\">" + HtmlEscape(HostOf(s.site_url)) + "</a>" + sep +
         "<a href=\"" + wallet + "\" style=\"color:var(--muted);text-decoration:none\">Wallet</a>" + sep +
         "<a href=\"" + buy + "\" style=\"color:var(--muted);text-decoration:none\">Buy MURN</a></footer>\n";
  // The script goes last, so #gsearch already exists when its immediately run function adds the
  // Enter listener.
  out += kScript;
  out += "\n</body>\n</html>\n";
  return out;
}

}  // namespace murn::explorer
