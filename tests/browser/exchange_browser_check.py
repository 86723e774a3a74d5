"""The /exchange and /tokens pages in headless Chromium on real regtest
nodes, at both viewport sizes: the ticker, the book, trades and open orders,
posting, cancelling with the kept secret, refusals, the market maker, the
token page's forms, and hostile texts in every answer and every form."""

import json
import os
import subprocess
import time

from exchange_node_check import address
from murn_browser import Browser, FixtureServer, KnownNode

ALLOWED = ("/manifest.json", "/icon-192.png")
# The fixture's web-font host is a closed port: its refusal is expected.
ALLOWED_FIXTURE = ALLOWED + ("/css2?family=JetBrains+Mono",)
WIDE, NARROW = Browser.SIZES
PROBES = ('<img src=x onerror="window.__xss.push(1)">', '"><script>window.__xss.push(2)</script>',
          "'\"\\\x07</script><svg onload=window.__xss.push(3)>", "javascript:window.__xss.push(4)")

TEXT = "return (function(id){var e=document.getElementById(id);return e?e.textContent:null;})(arguments[0]);"
ROWS = "return document.querySelectorAll(arguments[0]).length;"


def wait(b, script, *args, limit=15):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            if b.js(script, *args):
                return True
        except Exception:  # page being replaced
            pass
        time.sleep(0.1)
    raise AssertionError("never true: %s %s\n%s" % (script, args, b.driver.page_source[:6000]))


def wait_text(b, element_id, part, limit=15):
    wait(b, "return (document.getElementById(arguments[0]).textContent||'').indexOf(arguments[1]) >= 0;",
         element_id, part, limit=limit)


def type_into(b, element_id, text):
    b.js("var e=document.getElementById(arguments[0]); e.value=arguments[1];"
         "e.dispatchEvent(new Event('input'));", element_id, text)


def click(b, element_id):
    # A script click: chromedriver's own click waits for loads it expects.
    b.js("document.getElementById(arguments[0]).click();", element_id)


def clean(got, b, allowed=ALLOWED):
    assert got.console_errors(allowed) == [], got.console
    assert b.js("return window.__xss;") == [], b.js("return window.__xss;")
    assert b.js("return window.__dialogs;") == [], b.js("return window.__dialogs;")


def open_order_ids(b, with_cancel):
    return b.js("var want = arguments[0];"
                "return [].filter.call(document.querySelectorAll('#open-orders tr'), function(tr){"
                " return !!tr.querySelector('button') === want && tr.cells.length > 1; })"
                ".map(function(tr){ return tr.cells[0].textContent; });", with_cancel)


def check_exchange(b, node):
    a1, a2, a3 = address(1), address(2), address(3)
    for args in (("sell", "0.000002", "5", a2), ("sell", "0.0000025", "3", a2), ("buy", "0.000001", "4", a1),
                 ("buy", "0.0000008", "2", a1), ("buy", "0.0000015", "1", a1), ("sell", "0.0000015", "1", a2)):
        node.rpc("postorder", *args)
    ready = "return document.getElementById('tk-time').textContent !== '' && " \
            "document.querySelectorAll('#ob-asks .ob-row').length > 0;"
    for size in (NARROW, WIDE):
        got = b.load(node.url("/exchange"), size, ready_js=ready, page="exchange")
        clean(got, b)
        assert b.js("return document.title;") == "Exchange \u2014 MURN/WBTC \u2014 MURN Explorer"
        assert b.js(TEXT, "tk-price") == "0.00000150"
        assert b.js(TEXT, "tk-change") == "+0.00% (24h)"
        assert b.js(TEXT, "tk-bid") == "0.00000100 WBTC" and b.js(TEXT, "tk-ask") == "0.00000200 WBTC"
        assert b.js(TEXT, "tk-spread") == "0.00000100 WBTC"
        assert b.js(TEXT, "tk-vol") == "1.0000 MURN"
        asks = b.js("return [].map.call(document.querySelectorAll('#ob-asks .ob-row span:first-child'),"
                    "function(e){return e.textContent;});")
        assert asks == ["0.00000250", "0.00000200"], asks
        bids = b.js("return [].map.call(document.querySelectorAll('#ob-bids .ob-row span:first-child'),"
                    "function(e){return e.textContent;});")
        assert bids == ["0.00000100", "0.00000080"], bids
        assert b.js(TEXT, "ob-mid") == "0.00000200  spread 0.00000100  0.00000100", b.js(TEXT, "ob-mid")
        assert b.js(ROWS, "#ob-trades .ob-row") == 1
        # Orders posted elsewhere carry no Cancel button.
        assert open_order_ids(b, False) == ["1", "2", "3", "4"] and open_order_ids(b, True) == []

    # A buy from the page: its number, then a Cancel button on its row only.
    type_into(b, "buy-price", "0.0000009")
    type_into(b, "buy-amount", "2")
    assert b.js(TEXT, "buy-cost") == "0.00000180 WBTC"
    type_into(b, "buy-addr", a3)
    click(b, "buy-submit")
    wait_text(b, "buy-msg", "Order #7 placed!")
    wait(b, "return document.querySelectorAll('#open-orders button').length === 1;")
    assert open_order_ids(b, True) == ["7"]
    b.js("window.confirm = function(){ return true; };")
    b.js("document.querySelector('#open-orders button').click();")  # the table re-renders every 5 s
    wait(b, "return document.querySelectorAll('#open-orders button').length === 0;")
    assert "7" not in open_order_ids(b, False)

    # A refusal shows the book's reason.
    type_into(b, "sell-price", "1")
    type_into(b, "sell-amount", "1")
    type_into(b, "sell-addr", "not-an-address")
    click(b, "sell-submit")
    wait_text(b, "sell-msg", "Invalid address for this network")
    click(b, "mm-submit")
    wait_text(b, "mm-result", "Fill in all fields.")
    type_into(b, "mm-amount", "10")
    type_into(b, "mm-addr2", a3)
    click(b, "mm-submit")
    wait_text(b, "mm-result", "Request submitted!")
    assert "Send 0.00001000 WBTC to receive 10.00 MURN at " + a3 in b.js(TEXT, "mm-result")
    # The market maker's order is one of ours too.
    wait(b, "return document.querySelectorAll('#open-orders button').length === 1;")
    type_into(b, "my-addr", a1)
    click(b, "my-check")
    wait_text(b, "my-wbtc", "0.00000000 WBTC")
    assert b.js(TEXT, "my-murn") == "0.00 MURN"
    assert b.js("return window.__xss;") == []


def check_tokens(b, node):
    for size in (NARROW, WIDE):
        got = b.load(node.url("/tokens"), size, page="tokens",
                     ready_js="return document.getElementById('tk-supply').textContent !== 'Loading...' && "
                              "document.getElementById('tk-transfers').textContent === 'No transfers yet';")
        clean(got, b)
        assert b.js("return document.title;") == "WBTC Token \u2014 MURN Explorer"
        assert b.js(TEXT, "tk-supply") == "0.00000000 WBTC"
        assert b.js(TEXT, "tk-issuer") == "MX7XSfrPJtSWbEhr..."
    type_into(b, "bal-addr", address(1))
    click(b, "bal-check")
    wait_text(b, "bal-result", "WBTC Balance")
    assert "0.00000000 WBTC" in b.js(TEXT, "bal-result")
    click(b, "s-send")
    wait_text(b, "s-result", "Fill all fields.")
    for field, text in (("s-from", address(1)), ("s-to", address(2)), ("s-amount", "1")):
        type_into(b, field, text)
    click(b, "s-send")
    wait_text(b, "s-result", "Error: Token transfers are not available via the explorer. Use the wallet app.")
    type_into(b, "red-from", address(1))
    type_into(b, "red-amount", "1")
    click(b, "red-submit")
    wait_text(b, "red-result", "Fill all fields including your BTC address.")
    type_into(b, "red-memo", "bc1payout")
    click(b, "red-submit")
    wait_text(b, "red-result", "Error: Token transfers are not available via the explorer.")
    click(b, "dep-submit")
    wait_text(b, "dep-result", "Fill all fields.")
    type_into(b, "dep-addr", address(1))
    type_into(b, "dep-amount", "0.5")
    click(b, "dep-submit")
    wait_text(b, "dep-result", "Deposit request ready!")
    assert "0.50000000 BTC" in b.js(TEXT, "dep-result")


def probe_token_forms(b, probe):
    """The probe typed into every field of /tokens: shown back as text only."""
    for field in ("bal-addr", "s-from", "s-to", "dep-addr", "red-from", "red-memo"):
        type_into(b, field, probe)
    for field in ("s-amount", "dep-amount", "red-amount"):
        type_into(b, field, "1")
    for button in ("bal-check", "s-send", "dep-submit", "red-submit"):
        click(b, button)
    wait_text(b, "dep-result", probe)
    wait_text(b, "bal-result", probe)
    wait_text(b, "red-result", "Error: ")
    assert b.js("return window.__xss;") == [] and b.js("return window.__dialogs;") == []


def cut(text, n):
    """The page's xCut: JavaScript string length, in UTF-16 units."""
    units = text.encode("utf-16-le")
    return units[:2 * n].decode("utf-16-le") + "..." if len(units) > 2 * n else text


def check_token_node(b):
    """A real node started with --token-issuer whose chain carries transfers
    to hostile "to" texts with hostile memos (kit-signed by the chain maker),
    then two more taken live: a `sendtoken` with a hostile memo, and a
    kit-signed transfer to a hostile "to" (which `sendtoken` refuses), sent
    with `sendrawtransaction`, or as a peer's "tx" message where the node
    does not serve that method."""
    with KnownNode("tokens") as node:
        m = node.manifest
        p = m["probes"]
        issuer, payee = m["keys"]["issuer"], m["keys"]["payee"]
        expected = [(t["txid"], t["to"], t["memo"]) for t in m["transfers"]]

        live = node.rpc("sendtoken", "WBTC", issuer["address"], payee["address"], "0.5", p[3], issuer["privkey"])
        expected.append((live, payee["address"], p[3]))
        raw = m["raw_transfer"]
        reply = node.rpc_reply("sendrawtransaction", raw["hex"])
        if reply.get("error") and reply["error"].get("code") == -32601:
            print("sendrawtransaction not served: the kit-signed transfer goes in as a peer's tx message")
            relayed = subprocess.run([os.environ["MURN_TX_RELAY"], str(node.p2p_port), raw["hex"]],
                                     capture_output=True, text=True, timeout=60, check=True).stdout.strip()
            assert relayed == raw["txid"], relayed
        else:
            assert reply.get("error") is None and reply["result"] == raw["txid"], reply
        end = time.monotonic() + 15
        while not {raw["txid"], live} <= set(node.rpc("getrawmempool")):
            assert time.monotonic() < end, ("not pooled", node.rpc("getrawmempool"))
            time.sleep(0.1)
        expected.append((raw["txid"], raw["to"], raw["memo"]))
        node.mine(issuer["address"])

        status, _, body = node.get("/api/tokenhistory")
        assert status == 200
        transfers = json.loads(body)["transfers"]
        got = {(t["txid"], t["to"], t["memo"]) for t in transfers}
        assert set(expected) <= got, (expected, transfers)
        assert json.loads(node.get("/api/tokenhistory?address=" + m["keys"]["holder"]["address"])[2])["transfers"]

        rows = len(transfers)
        ready = "return document.querySelectorAll('#tk-transfers .pill').length === %d;" % rows
        for size in (NARROW, WIDE):
            got = b.load(node.url("/tokens"), size, page="tokens-node-probes", ready_js=ready)
            clean(got, b)
            shown = b.js("return [].map.call(document.querySelectorAll('#tk-transfers tr'),"
                         "function(tr){return tr.cells[2].textContent;});")
            # Newest first, as /api/tokenhistory lists them.
            assert shown == [cut(t["to"], 12) for t in transfers], (shown, transfers)
            b.js("document.getElementById('tk-transfers').scrollIntoView();")
            b.screenshot("tokens-node-transfers", size)
        probe_token_forms(b, p[2])
        for size in (NARROW, WIDE):
            got = b.load(node.url("/api/tokenhistory"), size, page="tokenhistory-node")
            assert got.xss == [] and got.dialogs == []
            text = b.js("var pre = document.querySelector('pre');"
                        "return (pre || document.body).textContent;")
            assert json.loads(text)["transfers"] == transfers


def check_probes(b, fx):
    """Hostile texts in the fixture's token transfers and in every answer the
    pages read, and typed into every form: nothing runs, each shows as text.
    The fixture's font host is a closed port, so the pages also show they
    complete without the web font."""
    p = PROBES
    order = lambda i, side: {"id": i, "side": side if i % 2 else p[i % 4], "price": 0.000001 * i, "amount": 2,
                             "filled": 0, "address": p[(i + 1) % 4]}
    book = {"bids": [order(1, "buy"), order(2, "buy")], "asks": [order(3, "sell"), order(4, "sell")],
            "trades": [{"price": p[0], "amount": p[1], "time": p[2]}]}
    price = {k: p[i % 4] for i, k in enumerate(("last", "change_pct", "high_24h", "low_24h", "volume_24h", "bid",
                                                 "ask"))}
    stubs = {"/api/orderbook": book, "/api/price": price,
             "/api/balance": {"address": p[0], "balance": p[1]}}
    # The fixture's own book first: its orders and trade, no stubs.
    for size in (NARROW, WIDE):
        got = b.load(fx.url("/exchange"), size, page="exchange-fixture",
                     ready_js="return document.querySelectorAll('#ob-trades .ob-row').length === 1 && "
                              "document.querySelectorAll('#open-orders tr').length === 2;")
        clean(got, b, ALLOWED_FIXTURE)
    # A kept secret for order 1 shows its Cancel button among hostile rows.
    b.js("localStorage.setItem('murn-exchange-secrets', JSON.stringify({'1': arguments[0]}));", p[1])
    got = b.load(fx.url("/exchange"), WIDE, page="exchange-probes", fetch_stubs=stubs,
                 ready_js="return document.querySelectorAll('#open-orders button').length === 1 && "
                          "document.querySelectorAll('#open-orders tr').length === 4;")
    clean(got, b, ALLOWED_FIXTURE)
    assert p[0].upper()[:14] in b.js("return document.getElementById('open-orders').textContent;")
    for field in ("my-addr", "mm-addr2", "buy-addr", "sell-addr"):
        type_into(b, field, p[1])
    for field in ("buy-amount", "sell-amount", "mm-amount", "buy-price", "sell-price"):
        type_into(b, field, "1")
    b.js("window.confirm = function(){ return true; };")
    for button in ("my-check", "mm-submit", "buy-submit", "sell-submit"):
        click(b, button)
    wait_text(b, "mm-result", p[1])
    wait_text(b, "buy-msg", "Invalid address for this network")
    b.js("document.querySelector('#open-orders button').click();")  # the table re-renders every 5 s
    wait(b, "return window.__dialogs.length === 1;")
    assert b.js("return window.__dialogs;") == ["alert:Error: Order not found or cancel secret wrong"]
    assert b.js("return window.__xss;") == []

    ready = "return document.querySelectorAll('#tk-transfers .pill').length === 8;"
    for size in (NARROW, WIDE):
        got = b.load(fx.url("/tokens"), size, page="tokens-probes", ready_js=ready)
        clean(got, b, ALLOWED_FIXTURE)
        pills = b.js("return [].map.call(document.querySelectorAll('#tk-transfers .pill'),"
                     "function(e){return e.textContent;});")
        assert pills == ["REDEEM"] + ["TRANSFER"] * 6 + ["MINT"], pills
        assert b.js("return document.querySelector('#tk-transfers tr:last-child td:nth-child(2)').textContent;") \
            == "(issued)"
        assert b.js(TEXT, "tk-supply") == "3.00000000 WBTC"
    probe_token_forms(b, p[0])

    # An endpoint's answer opened directly is shown as text; the answer
    # itself stays valid JSON.
    got = b.load(fx.url("/api/tokenbalance?address=<script>window.__xss.push(5)</script>"), WIDE,
                 page="tokenbalance-probe")
    assert got.xss == [] and got.dialogs == []
    status, _, body = fx.get("/api/tokenhistory")
    assert status == 200 and len(json.loads(body)["transfers"]) == 8


def main():
    with KnownNode("basic") as node, FixtureServer("exchange") as fx, Browser("exchange") as b:
        check_exchange(b, node)
        check_tokens(b, node)
        check_probes(b, fx)
        check_token_node(b)
    print("exchange browser checks passed")


if __name__ == "__main__":
    main()
