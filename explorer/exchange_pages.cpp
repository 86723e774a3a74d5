/*
 * Builds the HTML bodies of the exchange and token pages from fixed style, markup and script
 * strings, and serves them inside the common layout. Each page's script is the shared helpers
 * followed by its own code, so page code can call xEl, xGet and the rest, and server data is
 * written to the page through textContent. The exchange page polls the price and order book
 * endpoints every five seconds and keeps order cancel secrets in browser storage. The token page
 * polls supply and transfer history every fifteen seconds and needs a global OWNER_ADDRESS, which
 * TokensPageContent defines ahead of the helpers.
 */
#include "explorer/exchange_pages.h"

#include "core/constants.h"
#include "explorer/block_explorer.h"
#include "explorer/escaping.h"
#include "explorer/layout.h"

namespace murn::explorer {

namespace {

// Shared by both pages: element building (text through textContent only)
// and number formatting. Names carry the "x" prefix so that the layout's
// shared script replaces none of them.
constexpr const char* PAGE_HELPERS = R"JS(
function xEl(tag, cls, text) {
  var e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}
function xFix(n, d) { var v = parseFloat(n); return (isFinite(v) ? v : 0).toFixed(d); }
function xCut(s, n) { s = String(s || ''); return s.length > n ? s.substring(0, n) + '...' : s; }
function xClear(id) { var e = document.getElementById(id); while (e.firstChild) e.removeChild(e.firstChild); return e; }
function xVal(id) { return document.getElementById(id).value.trim(); }
function xMsg(id, cls, lines) {
  var box = xClear(id);
  box.className = 'alert ' + cls;
  box.style.display = 'block';
  lines.forEach(function (l) { box.appendChild(xEl('div', '', l)); });
}
function xGet(path) {
  return fetch(path).then(function (r) { return r.json(); });
}
function xRow(cells) {
  var tr = document.createElement('tr');
  cells.forEach(function (c) {
    var td = document.createElement('td');
    if (c instanceof Node) td.appendChild(c); else td.textContent = String(c);
    tr.appendChild(td);
  });
  return tr;
}
)JS";

// These styles are scoped under .ex-wrap, so they touch only the exchange markup. The buy and sell
// colours live in custom properties that the script also assigns to the ticker price: buy for a
// change of zero or more, sell below zero. Book and trade rows use a three-column grid that
// matches the three spans xBookRow and the trade rows build, with every column after the first
// right-aligned.
constexpr const char* EXCHANGE_STYLE = R"CSS(
<style>
.ex-wrap { --ex: #f7931a; --ex-buy: #3dba6f; --ex-sell: #e05252; font-family: var(--sans); }
.ex-wrap .ticker { display: flex; flex-wrap: wrap; gap: 18px 28px; align-items: flex-end; }
.ex-wrap .tk-pair { font-weight: 700; color: var(--ex); letter-spacing: 1px; }
.ex-wrap .tk-price { color: var(--ex); font-family: var(--font); }
.ex-wrap .tk-live { margin-left: auto; color: var(--ex-buy); font-size: 12px; }
.ex-wrap .c-buy { color: var(--ex-buy); }
.ex-wrap .c-sell { color: var(--ex-sell); }
.ex-wrap .c-btc { color: var(--ex); }
.ex-wrap .ob-hdr, .ex-wrap .ob-row { display: grid; grid-template-columns: 1fr 1fr 1fr; gap: 8px; font-family: var(--font); }
.ex-wrap .ob-row span:nth-child(n+2), .ex-wrap .ob-hdr span:nth-child(n+2) { text-align: right; }
.ex-wrap .ob-mid { padding: 6px 0; text-align: center; color: var(--ex); font-family: var(--font); font-size: 12px; }
.ex-wrap .ob-empty { color: var(--muted); font-size: 12px; padding: 4px 0; }
.ex-wrap .pill { display: inline-block; padding: 1px 8px; border-radius: 8px; font-size: 11px; font-weight: 700; color: #000; }
.ex-wrap .pill-buy { background: var(--ex-buy); }
.ex-wrap .pill-sell { background: var(--ex-sell); }
.ex-wrap .ex-note { color: var(--muted); font-size: 12px; margin: 4px 0 10px; }
.ex-wrap .ex-figure { font-family: var(--font); font-size: 13px; margin: 6px 0; }
.ex-wrap .ex-quote { display: flex; justify-content: space-between; font-family: var(--font); font-size: 13px; }
.ex-wrap .ex-pay { color: var(--muted); font-size: 12px; margin: 8px 0; }
.ex-wrap .fi { margin-bottom: 8px; }
.ex-wrap .alert.ok { color: var(--ex-buy); }
.ex-wrap .alert.bad { color: var(--ex-sell); }
.ex-wrap .ex-bal { display: flex; gap: 24px; margin-top: 10px; font-family: var(--font); }
.ex-wrap button.ex-cancel { font-size: 11px; padding: 2px 8px; }
</style>
)CSS";

// Element ids are the contract with EXCHANGE_SCRIPT. The tk- ids are the ticker, ob- ids the book,
// middle line and trades, my- the balance check, mm- the fixed-quote form and open-orders the
// table body. xPlace and xTotals build names from the side, so buy and sell fields must keep the
// side-price, side-amount, side-addr and side-msg pattern, plus buy-cost and sell-receive. The
// seven header columns match the seven cells and colSpan 7 that xLoadBook writes. The quotes in
// the market maker card equal the 0.000001 and 0.0000016 prices xMarketMaker posts, so keep them
// in step.
constexpr const char* EXCHANGE_MARKUP = R"HTML(
<div class="ex-wrap">
<div class="card">
  <div class="ticker">
    <div><div class="tk-lbl">Pair</div><div class="tk-pair">MURN / WBTC</div></div>
    <div><div class="tk-lbl">Price</div><div class="tk-price" id="tk-price">-.--------</div>
      <div class="tk-val" id="tk-change">Awaiting first trade</div></div>
    <div><div class="tk-lbl">24h High</div><div class="tk-val" id="tk-high">-</div></div>
    <div><div class="tk-lbl">24h Low</div><div class="tk-val" id="tk-low">-</div></div>
    <div><div class="tk-lbl">24h Volume</div><div class="tk-val" id="tk-vol">-</div></div>
    <div><div class="tk-lbl">Best Bid</div><div class="tk-val c-buy" id="tk-bid">-</div></div>
    <div><div class="tk-lbl">Best Ask</div><div class="tk-val c-sell" id="tk-ask">-</div></div>
    <div><div class="tk-lbl">Spread</div><div class="tk-val" id="tk-spread">-</div></div>
    <div class="tk-live">&#9679; Live <span id="tk-time"></span></div>
  </div>
</div>

<div class="grid-2">
<div class="card">
  <div class="card-title">Your Balances</div>
  <div class="input-row">
    <input class="murn-input" id="my-addr" placeholder="M... (your Murn address)" autocomplete="off">
    <button class="murn-btn" id="my-check" onclick="xCheckBalances()">Check</button>
  </div>
  <div class="ex-bal"><div id="my-murn">-</div><div class="c-btc" id="my-wbtc">-</div></div>
</div>

<div class="card">
  <div class="card-title">&#8383; Market Maker</div>
  <div class="ex-quote"><span>Buy MURN at</span><span class="c-btc">0.00000100 WBTC</span></div>
  <div class="ex-quote"><span>Sell MURN at</span><span class="c-btc">0.00000160 WBTC</span></div>
  <div class="ex-pay">BTC · PayPal · Venmo · Zelle</div>
  <select class="fi" id="mm-side"><option value="buy">Buy MURN</option><option value="sell">Sell MURN</option></select>
  <input class="fi" id="mm-amount" type="number" step="0.01" placeholder="Amount (MURN)">
  <input class="fi" id="mm-addr2" placeholder="Your Murn address" autocomplete="off">
  <button class="btn btn-btc" id="mm-submit" onclick="xMarketMaker()">Request Trade</button>
  <div class="alert" id="mm-result"></div>
</div>
</div>

<div class="card">
  <div class="card-title">Order Book &mdash; MURN/WBTC</div>
  <div class="ob-hdr"><span>Price (WBTC)</span><span>MURN</span><span>Total WBTC</span></div>
  <div id="ob-asks"></div>
  <div class="ob-mid" id="ob-mid">No orders</div>
  <div id="ob-bids"></div>
  <div class="card-title" style="margin-top:18px">Recent Trades</div>
  <div class="ob-hdr"><span>Price (WBTC)</span><span>MURN</span><span>Time</span></div>
  <div id="ob-trades"><div class="ob-empty">No trades yet</div></div>
</div>

<div class="grid-2">
<div class="card">
  <div class="card-title c-buy">Buy MURN with WBTC</div>
  <div class="ex-note">Matching records the trade only; the buyer sends the WBTC from a wallet.</div>
  <input class="fi" id="buy-price" type="number" step="0.00000001" placeholder="Price (WBTC per MURN)" oninput="xTotals()">
  <input class="fi" id="buy-amount" type="number" step="0.01" placeholder="Amount (MURN)" oninput="xTotals()">
  <input class="fi" id="buy-addr" placeholder="Your Murn address" autocomplete="off">
  <div class="ex-figure">Cost: <span id="buy-cost">-</span></div>
  <button class="btn" id="buy-submit" onclick="xPlace('buy')">Buy MURN</button>
  <div class="alert" id="buy-msg"></div>
</div>
<div class="card">
  <div class="card-title c-sell">Sell MURN for WBTC</div>
  <div class="ex-note">Matching records the trade only; the buyer sends the WBTC from a wallet. Redeem for real BTC anytime.</div>
  <input class="fi" id="sell-price" type="number" step="0.00000001" placeholder="Price (WBTC per MURN)" oninput="xTotals()">
  <input class="fi" id="sell-amount" type="number" step="0.01" placeholder="Amount (MURN)" oninput="xTotals()">
  <input class="fi" id="sell-addr" placeholder="Your Murn address" autocomplete="off">
  <div class="ex-figure">Receive: <span id="sell-receive">-</span></div>
  <button class="btn btn-red" id="sell-submit" onclick="xPlace('sell')">Sell MURN</button>
  <div class="alert" id="sell-msg"></div>
</div>
</div>

<div class="card">
  <div class="card-title">Open Orders</div>
  <div class="tbl-scroll"><table class="tbl">
    <thead><tr><th>#</th><th>Side</th><th>Price (WBTC)</th><th>MURN</th><th>Remaining</th><th>Address</th><th></th></tr></thead>
    <tbody id="open-orders"><tr><td colspan="7">No open orders</td></tr></tbody>
  </table></div>
</div>
</div>
)HTML";

// Cancel secrets from postorder answers are stored in localStorage under X_SECRETS_KEY as one
// object mapping order id to secret. Unreadable JSON or storage errors read as an empty map, and
// failed writes are ignored. Only orders whose secret is stored get a Cancel button, and a cancel
// without an error drops that secret and reloads the ticker and book. xLoadBook hides orders with
// 0.0001 or less left, for example amount 2 filled 1.99995. It shows six asks with the lowest
// nearest the middle line, six bids highest first, and the last eight trades newest first.
// Everything refreshes on load and every 5000 ms.
constexpr const char* EXCHANGE_SCRIPT = R"JS(
var X_SECRETS_KEY = 'murn-exchange-secrets';
function xSecrets() {
  try { var s = JSON.parse(localStorage.getItem(X_SECRETS_KEY) || '{}'); return s && typeof s === 'object' ? s : {}; }
  catch (e) { return {}; }
}
function xKeepSecret(d) {
  if (!d || d.order_id === undefined || typeof d.cancel_secret !== 'string') return;
  var s = xSecrets();
  s[String(d.order_id)] = d.cancel_secret;
  try { localStorage.setItem(X_SECRETS_KEY, JSON.stringify(s)); } catch (e) {}
}
function xDropSecret(id) {
  var s = xSecrets();
  delete s[String(id)];
  try { localStorage.setItem(X_SECRETS_KEY, JSON.stringify(s)); } catch (e) {}
}
function xPost(side, price, amount, addr) {
  return xGet('/api/postorder?side=' + encodeURIComponent(side) + '&price=' + encodeURIComponent(price) +
              '&amount=' + encodeURIComponent(amount) + '&address=' + encodeURIComponent(addr))
    .then(function (d) { xKeepSecret(d); return d; });
}
function xOrNone(v, d, unit) { var n = parseFloat(v); return n ? xFix(n, d) + unit : '-'; }

function xLoadPrice() {
  xGet('/api/price').then(function (p) {
    var last = parseFloat(p.last) || 0, chg = parseFloat(p.change_pct) || 0;
    var price = document.getElementById('tk-price');
    price.textContent = last ? xFix(last, 8) : '-.--------';
    price.style.color = !last ? 'var(--ex)' : (chg >= 0 ? 'var(--ex-buy)' : 'var(--ex-sell)');
    if (last) document.getElementById('tk-change').textContent = (chg >= 0 ? '+' : '') + xFix(chg, 2) + '% (24h)';
    document.getElementById('tk-high').textContent = xOrNone(p.high_24h, 8, ' WBTC');
    document.getElementById('tk-low').textContent = xOrNone(p.low_24h, 8, ' WBTC');
    document.getElementById('tk-vol').textContent = xOrNone(p.volume_24h, 4, ' MURN');
    var bid = parseFloat(p.bid) || 0, ask = parseFloat(p.ask) || 0;
    document.getElementById('tk-bid').textContent = xOrNone(bid, 8, ' WBTC');
    document.getElementById('tk-ask').textContent = xOrNone(ask, 8, ' WBTC');
    document.getElementById('tk-spread').textContent = bid && ask ? xFix(ask - bid, 8) + ' WBTC' : '-';
    document.getElementById('tk-time').textContent = new Date().toLocaleTimeString();
  }).catch(function () {});
}

function xRemaining(o) { return (parseFloat(o.amount) || 0) - (parseFloat(o.filled) || 0); }
function xBookRow(o, cls) {
  var rem = xRemaining(o), price = parseFloat(o.price) || 0;
  var row = xEl('div', 'ob-row');
  row.appendChild(xEl('span', cls, xFix(price, 8)));
  row.appendChild(xEl('span', '', xFix(rem, 4)));
  row.appendChild(xEl('span', '', xFix(price * rem, 8)));
  return row;
}
function xLoadBook() {
  xGet('/api/orderbook').then(function (b) {
    var open = function (list) {
      return (Array.isArray(list) ? list : []).filter(function (o) { return xRemaining(o) > 0.0001; });
    };
    var asks = open(b.asks).sort(function (x, y) { return x.price - y.price; });
    var bids = open(b.bids).sort(function (x, y) { return y.price - x.price; });
    var askBox = xClear('ob-asks'), bidBox = xClear('ob-bids');
    if (!asks.length) askBox.appendChild(xEl('div', 'ob-empty', 'No sell orders'));
    asks.slice(0, 6).reverse().forEach(function (o) { askBox.appendChild(xBookRow(o, 'c-sell')); });
    if (!bids.length) bidBox.appendChild(xEl('div', 'ob-empty', 'No buy orders'));
    bids.slice(0, 6).forEach(function (o) { bidBox.appendChild(xBookRow(o, 'c-buy')); });
    var mid = document.getElementById('ob-mid');
    if (asks.length && bids.length) {
      var a = parseFloat(asks[0].price), bb = parseFloat(bids[0].price);
      mid.textContent = xFix(a, 8) + '  spread ' + xFix(a - bb, 8) + '  ' + xFix(bb, 8);
    } else if (asks.length) {
      mid.textContent = 'Ask: ' + xFix(asks[0].price, 8);
    } else if (bids.length) {
      mid.textContent = 'Bid: ' + xFix(bids[0].price, 8);
    } else {
      mid.textContent = 'No orders';
    }

    var trades = (Array.isArray(b.trades) ? b.trades : []).slice(-8).reverse();
    var tBox = xClear('ob-trades');
    if (!trades.length) tBox.appendChild(xEl('div', 'ob-empty', 'No trades yet'));
    trades.forEach(function (t) {
      var row = xEl('div', 'ob-row');
      row.appendChild(xEl('span', 'c-btc', xFix(t.price, 8)));
      row.appendChild(xEl('span', '', xFix(t.amount, 4)));
      row.appendChild(xEl('span', '', new Date((parseFloat(t.time) || 0) * 1000).toLocaleTimeString()));
      tBox.appendChild(row);
    });

    var secrets = xSecrets();
    var all = open(b.bids).concat(open(b.asks)).sort(function (x, y) { return x.id - y.id; });
    var body = xClear('open-orders');
    if (!all.length) {
      var empty = xRow(['No open orders']);
      empty.firstChild.colSpan = 7;
      body.appendChild(empty);
    }
    all.forEach(function (o) {
      var side = String(o.side);
      var pill = xEl('span', 'pill ' + (side === 'buy' ? 'pill-buy' : 'pill-sell'), side.toUpperCase());
      var action = '';
      if (typeof secrets[String(o.id)] === 'string') {
        action = xEl('button', 'btn btn-red ex-cancel', 'Cancel');
        action.onclick = function () { xCancel(o.id); };
      }
      body.appendChild(xRow([String(o.id), pill, xFix(o.price, 8), xFix(o.amount, 4), xFix(xRemaining(o), 4),
                             xCut(o.address, 14), action]));
    });
  }).catch(function () {});
}
function xRefresh() { xLoadPrice(); xLoadBook(); }

function xCancel(id) {
  if (!confirm('Cancel order #' + id + '?')) return;
  var secret = xSecrets()[String(id)] || '';
  xGet('/api/cancelorder?id=' + encodeURIComponent(id) + '&secret=' + encodeURIComponent(secret)).then(function (d) {
    if (d && d.error) { alert('Error: ' + d.error); return; }
    xDropSecret(id);
    xRefresh();
  }).catch(function () { alert('Error: could not reach the node.'); });
}

function xTotals() {
  [['buy', 'buy-cost'], ['sell', 'sell-receive']].forEach(function (p) {
    var price = parseFloat(document.getElementById(p[0] + '-price').value) || 0;
    var amount = parseFloat(document.getElementById(p[0] + '-amount').value) || 0;
    document.getElementById(p[1]).textContent = price && amount ? xFix(price * amount, 8) + ' WBTC' : '-';
  });
}

function xPlace(side) {
  var price = xVal(side + '-price'), amount = xVal(side + '-amount'), addr = xVal(side + '-addr');
  var box = side + '-msg';
  if (!price || !amount || !addr) { xMsg(box, 'bad', ['Fill in all fields.']); return; }
  xPost(side, price, amount, addr).then(function (d) {
    if (d && d.error) { xMsg(box, 'bad', [d.error]); return; }
    xMsg(box, 'ok', ['Order #' + d.order_id + ' placed!']);
    xRefresh();
  }).catch(function () { xMsg(box, 'bad', ['Error.']); });
}

function xMarketMaker() {
  var side = document.getElementById('mm-side').value === 'sell' ? 'sell' : 'buy';
  var amountText = xVal('mm-amount'), addr = xVal('mm-addr2');
  if (!amountText || !addr) { xMsg('mm-result', 'bad', ['Fill in all fields.']); return; }
  var amount = parseFloat(amountText) || 0;
  var price = side === 'buy' ? 0.000001 : 0.0000016;
  var total = xFix(amount * price, 8);
  var line = side === 'buy'
    ? 'Send ' + total + ' WBTC to receive ' + xFix(amount, 2) + ' MURN at ' + addr
    : 'Send ' + xFix(amount, 2) + ' MURN from ' + addr + ' to receive ' + total + ' WBTC';
  xMsg('mm-result', 'ok', ['Request submitted!', line, 'Market maker will contact you to complete this trade.']);
  xPost(side, String(price), amountText, addr).then(function () { xLoadBook(); }).catch(function () {});
}

function xCheckBalances() {
  var addr = xVal('my-addr');
  if (!addr) return;
  var a = encodeURIComponent(addr);
  xGet('/api/balance?address=' + a).then(function (d) {
    document.getElementById('my-murn').textContent = xFix((d && d.balance) || 0, 2) + ' MURN';
  }).catch(function () {});
  xGet('/api/tokenbalance?token=WBTC&address=' + a).then(function (d) {
    document.getElementById('my-wbtc').textContent = xFix((d && d.balance) || 0, 8) + ' WBTC';
  }).catch(function () {});
}

document.addEventListener('DOMContentLoaded', function () {
  xRefresh();
  setInterval(xRefresh, 5000);
});
)JS";

// These styles are scoped under .tk-wrap, with colour properties separate from the exchange
// page's. xTokHistory picks the pill-mint, pill-redeem and pill-transfer classes as pill- plus the
// lower-cased transfer kind, so renaming a kind also needs its class here. td.mono is the class
// the script gives to each row's first cell, the TXID.
constexpr const char* TOKENS_STYLE = R"CSS(
<style>
.tk-wrap { --ex: #f7931a; --ex-ok: #3dba6f; --ex-bad: #e05252; font-family: var(--sans); }
.tk-wrap .tk-sym { font-size: 40px; color: var(--ex); line-height: 1; }
.tk-wrap .tk-name { font-size: 26px; font-weight: 700; color: var(--ex); }
.tk-wrap .tk-sub { color: var(--muted); font-size: 13px; }
.tk-wrap .tk-supply { font-family: var(--font); color: var(--ex); font-size: 22px; margin: 10px 0; }
.tk-wrap .info-row span:last-child { font-family: var(--font); }
.tk-wrap .fi { margin-bottom: 8px; }
.tk-wrap .alert.ok { color: var(--ex-ok); }
.tk-wrap .alert.bad { color: var(--ex-bad); }
.tk-wrap .pill { display: inline-block; padding: 1px 8px; border-radius: 8px; font-size: 11px; font-weight: 700; color: #000; }
.tk-wrap .pill-mint { background: var(--ex-ok); }
.tk-wrap .pill-redeem { background: var(--ex-bad); }
.tk-wrap .pill-transfer { background: var(--ex); }
.tk-wrap td.mono { font-family: var(--font); }
</style>
)CSS";

// Ids read by TOKENS_SCRIPT: tk-supply and tk-issuer are filled on load, and tk-transfers is the
// history body. Its six header columns match the six cells and colSpan 6 that xTokHistory writes.
// Each form's inputs share a prefix with its result box: bal- for the balance check, s- for
// sending, dep- for the deposit notice and red- for redeeming, where red-memo holds the payout
// address. The issuer cell starts empty and the supply shows Loading... until the first answer
// arrives.
constexpr const char* TOKENS_MARKUP = R"HTML(
<div class="tk-wrap">
<div class="card">
  <div class="tk-sym">&#8383;</div>
  <div class="tk-name">WBTC</div>
  <div class="tk-sub">Wrapped Bitcoin on the Murn blockchain</div>
  <div class="stat-label" style="margin-top:12px">Total Supply</div>
  <div class="tk-supply" id="tk-supply">Loading...</div>
  <div class="info-box">
    <div class="info-row"><span>Peg</span><span>1 WBTC = 1 BTC (always)</span></div>
    <div class="info-row"><span>Backing</span><span>100% BTC held by market maker</span></div>
    <div class="info-row"><span>Issuer</span><span id="tk-issuer"></span></div>
    <div class="info-row"><span>Use</span><span>Trade for MURN on the exchange</span></div>
  </div>
</div>

<div class="grid-2">
<div class="card">
  <div class="card-title">Check Your Balance</div>
  <input class="fi" id="bal-addr" placeholder="M... (your Murn address)" autocomplete="off">
  <button class="btn btn-btc" id="bal-check" onclick="xTokBalance()">Check Balance</button>
  <div class="alert" id="bal-result"></div>
</div>
<div class="card">
  <div class="card-title">Send WBTC</div>
  <input class="fi" id="s-from" placeholder="From (M...)" autocomplete="off">
  <input class="fi" id="s-to" placeholder="To (M...)" autocomplete="off">
  <input class="fi" id="s-amount" type="number" step="0.00000001" placeholder="Amount (WBTC)">
  <button class="btn btn-btc" id="s-send" onclick="xTokSend()">Send WBTC</button>
  <div class="alert" id="s-result"></div>
</div>
</div>

<div class="grid-2">
<div class="card">
  <div class="card-title">&#8595; Get WBTC (Deposit BTC)</div>
  <div class="step"><span class="step-num">1</span><span class="step-text">Send BTC to the market maker.</span></div>
  <div class="step"><span class="step-num">2</span><span class="step-text">Put your MURN address in the memo.</span></div>
  <div class="step"><span class="step-num">3</span><span class="step-text">WBTC is issued to that address one for one.</span></div>
  <div class="step"><span class="step-num">4</span><span class="step-text">Use it on the exchange.</span></div>
  <input class="fi" id="dep-addr" placeholder="Your Murn address" autocomplete="off">
  <input class="fi" id="dep-amount" type="number" step="0.00000001" placeholder="Amount (BTC)">
  <button class="btn btn-btc" id="dep-submit" onclick="xTokDeposit()">Request WBTC</button>
  <div class="alert" id="dep-result"></div>
</div>
<div class="card">
  <div class="card-title">&#8593; Redeem WBTC (Get BTC back)</div>
  <div class="step"><span class="step-num">1</span><span class="step-text">Send WBTC back to the issuer.</span></div>
  <div class="step"><span class="step-num">2</span><span class="step-text">Name your Bitcoin payout address.</span></div>
  <div class="step"><span class="step-num">3</span><span class="step-text">The market maker pays the BTC out.</span></div>
  <input class="fi" id="red-from" placeholder="From (M...)" autocomplete="off">
  <input class="fi" id="red-amount" type="number" step="0.00000001" placeholder="Amount (WBTC)">
  <input class="fi" id="red-memo" placeholder="Your Bitcoin payout address" autocomplete="off">
  <button class="btn btn-red" id="red-submit" onclick="xTokRedeem()">Redeem WBTC</button>
  <div class="alert" id="red-result"></div>
</div>
</div>

<div class="card">
  <div class="card-title">Recent Transfers</div>
  <div class="tbl-scroll"><table class="tbl">
    <thead><tr><th>TXID</th><th>From</th><th>To</th><th>Amount</th><th>Type</th><th>Time</th></tr></thead>
    <tbody id="tk-transfers"><tr><td colspan="6">No transfers yet</td></tr></tbody>
  </table></div>
</div>
</div>
)HTML";

// Supply comes from the token balance endpoint called with the fixed address __supply__, and only
// the supply field of the answer is used. Sending and redeeming both go through xTokSendCall to
// /api/sendtoken, which adds memo only when one is given. A redeem sends to OWNER_ADDRESS with
// memo 'Redeem: ' plus the payout address. An answer carrying error is shown in the form's box;
// only an answer without one reloads the history. Deposit makes no request and only shows
// instructions. A row is MINT when is_mint is set, else REDEEM when is_burn is set, else TRANSFER,
// and an empty sender shows as (issued).
constexpr const char* TOKENS_SCRIPT = R"JS(
function xTokSupply() {
  xGet('/api/tokenbalance?token=WBTC&address=__supply__').then(function (d) {
    document.getElementById('tk-supply').textContent = xFix((d && d.supply) || 0, 8) + ' WBTC';
  }).catch(function () {});
}
function xTokHistory() {
  xGet('/api/tokenhistory').then(function (d) {
    var list = d && Array.isArray(d.transfers) ? d.transfers : [];
    var body = xClear('tk-transfers');
    if (!list.length) {
      var empty = xRow(['No transfers yet']);
      empty.firstChild.colSpan = 6;
      body.appendChild(empty);
    }
    list.forEach(function (t) {
      var kind = t.is_mint ? 'MINT' : t.is_burn ? 'REDEEM' : 'TRANSFER';
      var pill = xEl('span', 'pill pill-' + kind.toLowerCase(), kind);
      var row = xRow([xCut(t.txid, 14), t.from ? xCut(t.from, 12) : '(issued)', xCut(t.to, 12), xFix(t.amount, 8), pill,
                      new Date((parseFloat(t.time) || 0) * 1000).toLocaleString()]);
      row.firstChild.className = 'mono';
      body.appendChild(row);
    });
  }).catch(function () {});
}
function xTokBalance() {
  var addr = xVal('bal-addr');
  if (!addr) return;
  xGet('/api/tokenbalance?token=WBTC&address=' + encodeURIComponent(addr)).then(function (d) {
    xMsg('bal-result', 'ok', ['WBTC Balance', addr, xFix((d && d.balance) || 0, 8) + ' WBTC']);
  }).catch(function () { xMsg('bal-result', 'bad', ['Could not connect.']); });
}
function xTokSendCall(from, to, amount, memo) {
  var q = '/api/sendtoken?token=WBTC&from=' + encodeURIComponent(from) + '&to=' + encodeURIComponent(to) +
          '&amount=' + encodeURIComponent(amount);
  if (memo !== undefined) q += '&memo=' + encodeURIComponent(memo);
  return xGet(q);
}
function xTokSend() {
  var from = xVal('s-from'), to = xVal('s-to'), amount = xVal('s-amount');
  if (!from || !to || !amount) { xMsg('s-result', 'bad', ['Fill all fields.']); return; }
  xTokSendCall(from, to, amount).then(function (d) {
    if (d && d.error) { xMsg('s-result', 'bad', ['Error: ' + d.error]); return; }
    xMsg('s-result', 'ok', ['Transfer complete. TXID: ' + ((d && d.txid) || '')]);
    xTokHistory();
  }).catch(function () { xMsg('s-result', 'bad', ['Could not connect.']); });
}
function xTokDeposit() {
  var addr = xVal('dep-addr'), amount = xVal('dep-amount');
  if (!addr || !amount) { xMsg('dep-result', 'bad', ['Fill all fields.']); return; }
  xMsg('dep-result', 'ok', ['Deposit request ready!', 'Amount: ' + xFix(amount, 8) + ' BTC',
                            'Include this address: ' + addr, 'WBTC will be issued once your BTC transaction confirms.']);
}
function xTokRedeem() {
  var from = xVal('red-from'), amount = xVal('red-amount'), payout = xVal('red-memo');
  if (!from || !amount || !payout) { xMsg('red-result', 'bad', ['Fill all fields including your BTC address.']); return; }
  xTokSendCall(from, OWNER_ADDRESS, amount, 'Redeem: ' + payout).then(function (d) {
    if (d && d.error) { xMsg('red-result', 'bad', ['Error: ' + d.error]); return; }
    xMsg('red-result', 'ok', ['Redemption submitted!', xFix(amount, 8) + ' WBTC', 'Payout: ' + payout,
                              'TXID: ' + ((d && d.txid) || '')]);
    xTokHistory();
  }).catch(function () { xMsg('red-result', 'bad', ['Could not connect.']); });
}
document.addEventListener('DOMContentLoaded', function () {
  document.getElementById('tk-issuer').textContent = xCut(OWNER_ADDRESS, 16);
  xTokSupply();
  xTokHistory();
  setInterval(function () { xTokSupply(); xTokHistory(); }, 15000);
});
)JS";

}  // namespace

// The page string is a function-local static, so it is concatenated once on first use and every
// later call returns a reference to that same string. Nothing in it varies per request, and the
// language runs the initializer only once even when first calls happen concurrently.
const std::string& ExchangePageContent() {
  // The order is style block, then markup, then one script element holding PAGE_HELPERS followed
  // by EXCHANGE_SCRIPT. Both sets of functions become globals of that one script, which the
  // onclick attributes in the markup rely on. The DOMContentLoaded handler starts polling only
  // after the markup above exists.
  static const std::string page = std::string(EXCHANGE_STYLE) + EXCHANGE_MARKUP + "<script>" + PAGE_HELPERS +
                                  EXCHANGE_SCRIPT + "</script>\n";
  return page;
}

// Pastes issuer_js between single quotes as the value of OWNER_ADDRESS without escaping it. The
// caller must therefore pass text already escaped for a quoted script string, as ServeTokensPage
// does with JsEscape. Unlike ExchangePageContent, this builds and returns a fresh string on every
// call.
std::string TokensPageContent(const std::string& issuer_js) {
  // OWNER_ADDRESS is declared ahead of the helpers and TOKENS_SCRIPT inside the same script
  // element. xTokRedeem and the load handler, which reads it for the issuer cell, therefore find
  // it defined.
  return std::string(TOKENS_STYLE) + TOKENS_MARKUP + "<script>\nvar OWNER_ADDRESS = '" + issuer_js + "';\n" +
         PAGE_HELPERS + TOKENS_SCRIPT + "</script>\n";
}

// Ignores the request, so every visitor gets the same cached content from ExchangePageContent. The
// title is written with the &mdash; entity already in HTML form.
HttpResponse BlockExplorer::ServeExchangePage(const HttpRequest&) {
  // HtmlWrap gets the title, the page content and an empty third argument. Each call builds a new
  // response around the same cached content string.
  return HttpResponse::HTML(HtmlWrap("Exchange &mdash; MURN/WBTC", ExchangePageContent(), ""));
}

// Also ignores the request; the page content depends only on OWNER_ADDRESS.
HttpResponse BlockExplorer::ServeTokensPage(const HttpRequest&) {
  // Built once on the first request and reused afterwards. JsEscape turns any quote, backslash, <
  // or > in the address into escapes, so the value cannot end the single-quoted literal or the
  // script element it is placed in.
  static const std::string content = TokensPageContent(JsEscape(OWNER_ADDRESS));
  // Wrapped like the exchange page, with a plain title and an empty third argument.
  return HttpResponse::HTML(HtmlWrap("WBTC Token", content, ""));
}

}  // namespace murn::explorer
