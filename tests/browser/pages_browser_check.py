"""The explorer's pages in headless Chromium at both viewport sizes: a real
regtest node on the known chain "pages" (every page, its ids filled, the
active marking, the forms of /wallet and /tiers, a followed redirect), the
fixture server with hostile RPC replies and an unreachable font host, and
client-side cases through fetch stubs; script probes in every text a page
shows, none of which may run."""

import socket
import time

from murn_browser import ROWS, TEXT, Browser, FixtureServer, KnownNode, clean, click, type_into, wait

# The fixture's web-font host is a closed port on purpose; nothing else may
# fail to load.
ALLOWED_FIXTURE = ("/css2?family=JetBrains+Mono",)
WIDE, NARROW = Browser.SIZES
PROBES = ('<img src=x onerror="window.__xss.push(1)">', '"><script>window.__xss.push(2)</script>',
          "'\\</script><svg onload=window.__xss.push(3)>", "javascript:window.__xss.push(4)")

MARKED = """return {side:[].map.call(document.querySelectorAll('.nav-item.active'),function(e){return e.textContent.trim();}),
  tabs:[].map.call(document.querySelectorAll('.mob-tab.active .mob-label'),function(e){return e.textContent;})};"""


def filled(element_id, not_text):
    return ("return (function(){var e=document.getElementById('%s');return !!e && e.textContent !== '' && "
            "e.textContent.indexOf('%s') < 0;})();" % (element_id, not_text))


def marked(b, side, tabs):
    got = b.js(MARKED)
    assert got == {"side": side, "tabs": tabs}, got


# --- The real node on the known chain ----------------------------------------

def check_node_pages(b, node):
    m = node.manifest
    tip = m["tip_height"]
    many = m["keys"]["many"]["address"]
    payee = m["keys"]["payee"]["address"]
    pay = m["payment"]

    def dashboard():
        assert b.js(TEXT, "s-height") == "{:,}".format(tip)
        assert b.js(TEXT, "s-supply").endswith(" MURN")
        assert b.js("return document.getElementById('s-supply-bar').style.width;").endswith("%")
        assert b.js(TEXT, "s-phase") in ("Standard", "Bootstrap")
        assert b.js(TEXT, "s-mempool") == "0"
        assert b.js("return document.querySelector('#blocks-body tr td a').textContent;") == str(tip)

    def blocks():
        assert b.js(TEXT, "blk-range") == "Showing blocks %d\u2013%d of %d" % (tip - 24, tip, tip), b.js(TEXT, "blk-range")
        assert b.js(TEXT, "blk-page") == "Page 1"
        assert b.js("return document.getElementById('blk-newer').disabled;") is True

    def redirected():
        assert b.js("return location.pathname;") == "/block/height/%d" % pay["height"]
        assert pay["txid"][:12] in b.js("return document.body.innerText;")

    def address():
        assert b.js(ROWS, "table.tbl tbody tr td a[href^='/block/height/']") >= 50
        assert "... and 1 more UTXOs totaling" in b.js("return document.body.innerText;")

    def staking():
        assert b.js(TEXT, "st-vault").endswith(" MURN")

    def wallet():
        type_into(b, "addr", payee)
        click(b, "addr-btn")
        wait(b, "return !!document.getElementById('balance-box');")
        assert "1.00 MURN" in b.js(TEXT, "balance-box"), b.js(TEXT, "balance-box")
        type_into(b, "utxo-addr", many)
        click(b, "utxo-btn")
        wait(b, "return !!document.getElementById('utxo-card');")
        assert b.js(ROWS, "#utxo-card tbody tr") == 51
        b.driver.save_screenshot(b.shots + "/node-wallet-filled-%dx%d.png" % tuple(b.js("return [innerWidth, innerHeight];")))

    def tiers():
        type_into(b, "tier-addr", m["keys"]["miner"]["address"])
        click(b, "tier-btn")
        wait(b, "return !!document.getElementById('tier-tiles');")
        assert b.js(ROWS, "#tier-tiles .stat") == 4
        b.driver.save_screenshot(b.shots + "/node-tiers-filled-%dx%d.png" % tuple(b.js("return [innerWidth, innerHeight];")))

    dash_ready = ("return document.querySelectorAll('#blocks-body tr').length === 10 && "
                  "document.getElementById('s-vault').textContent !== '\u2014' && "
                  "document.getElementById('supply-detail').children.length > 0;")
    pages = [
        ("/", "dashboard", dash_ready, ["\u25a6 Dashboard"], ["Home"], dashboard),
        ("/blocks", "blocks", "return document.querySelectorAll('#blk-list tbody tr').length === 25;",
         ["\u229e Blocks"], ["Blocks"], blocks),
        ("/tx/" + pay["txid"], "tx", None, ["\u229e Blocks"], ["Blocks"], redirected),
        ("/address/" + many, "address", "return document.getElementById('addr-staked').textContent !== 'Loading...' && "
                                        "!!document.querySelector('#tx-hist table');",
         ["\u25a6 Dashboard"], ["Home"], address),
        ("/rich", "rich", None, ["\u2605 Rich List"], [], None),
        ("/staking", "staking", filled("stakers-list", "Loading stakers"), ["\u2b21 Staking"], ["Staking"], staking),
        ("/vault", "vault", None, ["\u25c8 Vault"], [], None),
        ("/mining", "mining", None, [], [], None),
        ("/validators", "validators", None, ["\u2713 Validators"], ["Validate"], None),
        ("/rules", "rules", None, ["\u2261 Rules"], [], None),
        ("/tiers", "tiers", None, ["\u25b2 Tiers"], [], tiers),
        ("/wallet", "wallet", None, ["\u25a6 Dashboard"], ["Home"], wallet),
    ]
    for size in (WIDE, NARROW):
        for path, name, ready, side, tabs, extra in pages:
            kw = {"ready_js": ready} if ready else {}
            got = b.load(node.url(path), size, page="node-" + name, **kw)
            clean(got, b)
            marked(b, side, tabs)
            # The memo's markup (in the payment's block) is never rendered.
            assert "<svg onload" not in got.dom and "__xss.push('memo')" not in b.js("return document.body.innerText;")
            if extra:
                extra()
            assert b.js("return window.__xss;") == [] and b.js("return window.__dialogs;") == []
    # The search boxes take probes.
    for probe in PROBES:
        for field, go in (("gsearch", "doSearch();"), ("index-search", "document.getElementById('index-search-btn').click();")):
            got = b.load(node.url("/"), WIDE, page="node-search")
            type_into(b, field, probe)
            b.js(go)
            wait(b, "return location.pathname !== '/' && document.readyState === 'complete';")
            assert b.js("return window.__xss || [];") == []
            assert b.js("return window.__dialogs || [];") == []


def check_manifest_and_icon(b, node):
    """Chromium decodes the icon at 192 by 192 and the manifest's SVG icon."""
    b.load(node.url("/rules"), WIDE, page="node-icons")
    b.js("window.__icons = {}; fetch('/manifest.json').then(function(r){return r.json();}).then(function(m){"
         "window.__icons.manifest = m.name;"
         "m.icons.forEach(function(icon, i){var img = new Image();"
         "img.onload = function(){window.__icons[i] = [img.naturalWidth, img.naturalHeight];};"
         "img.onerror = function(){window.__icons[i] = 'error';}; img.src = icon.src;});});")
    wait(b, "return window.__icons && window.__icons[0] !== undefined && window.__icons[1] !== undefined;")
    icons = b.js("return window.__icons;")
    assert icons["manifest"] == "Murn Explorer", icons
    assert icons["0"] == [192, 192], icons
    assert icons["1"] != "error" and icons["1"][0] > 0, icons
    assert b.js("return document.querySelector('link[rel=manifest]').getAttribute('href');") == "/manifest.json"


# --- The fixture server ------------------------------------------------------

def check_fixture_pages(b, fx):
    """Every page renders with the font host unreachable; hostile RPC texts
    show as text."""
    pages = ["/", "/blocks", "/block/height/1", "/address/" + "M" + "x" * 30, "/rich", "/staking", "/vault",
             "/mining", "/validators", "/norpc/validators", "/wallet", "/tiers", "/rules", "/tx/" + "a" * 64]
    # R19 at the narrow size (the node's pages are checked at both); the
    # hostile texts below at both.
    for path in pages:
        got = b.load(fx.url(path), NARROW, page="fixture" + path.replace("/", "-")[:40])
        wait(b, "return !!document.querySelector('.footer');")
        clean(got, b, ALLOWED_FIXTURE)
    for size in (WIDE, NARROW):
        got = b.load(fx.url("/"), size, page="fixture-boost")
        clean(got, b, ALLOWED_FIXTURE)
        assert b.js(TEXT, "boost-multiplier") == "1.5x Reward Multiplier"
        assert b.js(TEXT, "boost-name") == '"><script>window.__xss.push(\'memo\')</script>'
        assert b.js(TEXT, "boost-left") == "497 blocks remaining"
        for path in ("/validators", "/norpc/validators"):
            got = b.load(fx.url(path), size, page="fixture-validators" + path.replace("/", "-"))
            clean(got, b, ALLOWED_FIXTURE)
            keys = b.js("return [].map.call(document.querySelectorAll('span.hash'),function(e){return e.textContent;});")
            assert keys and all(k for k in keys), keys
            assert any("<" in k for k in keys), keys
        got = b.load(fx.url("/staking"), size, page="fixture-stakers",
                     ready_js="return !!document.querySelector('#stakers-list table');")
        clean(got, b, ALLOWED_FIXTURE)
        rows = b.js("return [].map.call(document.querySelectorAll('#stakers-list tbody tr'),"
                    "function(tr){return [].map.call(tr.cells,function(c){return c.textContent;});});")
        assert len(rows) == 3, rows
        assert rows[0][0] == "<img src=x onerr..." and rows[0][6] == "\u2014" and rows[1][6] == "10080", rows
        assert rows[0][2] == "1.25\u00d7" and rows[0][3] == "1.00\u00d7", rows
    # Path probes: percent-encoded by the browser, raw over a socket. A
    # slash splits the path (a 404 of JSON), so path probes carry none.
    for probe in [p for p in PROBES if "/" not in p] + ["\"'><svg onload=window.__xss.push(5)>"]:
        for prefix in ("/address/", "/tx/"):
            got = b.load(fx.url(prefix + probe), WIDE, page="fixture-probe")
            clean(got, b, ALLOWED_FIXTURE)
    for raw in ("<img\tsrc=x\tonerror=__xss.push(1)>", "\"'><b>x"):
        for prefix in ("/address/", "/tx/"):
            with socket.create_connection(("127.0.0.1", fx.port), timeout=10) as s:
                s.sendall(("GET %s%s HTTP/1.1\r\nHost: x\r\n\r\n" % (prefix, raw)).encode())
                data = b""
                while True:
                    chunk = s.recv(65536)
                    if not chunk:
                        break
                    data += chunk
            text = data.decode("utf-8", "replace")
            assert text.startswith("HTTP/1.1 200 OK"), text[:200]
            assert "<img\tsrc" not in text and "<b>x" not in text, (prefix, raw)
            assert "&lt;" in text


def check_fetch_stubs(b, fx):
    hostile_block = {"height": 3, "hash": PROBES[1], "winner": PROBES[0], "tx_count": 1, "reward_murn": 1.9,
                     "time": int(time.time()) - 30}
    no_miner = {"height": 2, "hash": "ab" * 32, "tx_count": 1, "reward_murn": 1.9, "time": int(time.time()) - 90}
    stubs = {"/api/stats": {"height": 10, "supply_murn": 19.0, "staking_active": False}}
    for h in range(0, 11):
        stubs["/api/v1/block/%d" % h] = {"height": h, "hash": "%064x" % (h + 1), "miner": "M" + "q" * 33,
                                         "tx_count": 1, "reward_murn": 1.9025, "time": int(time.time()) - 10 * h}
    stubs["/api/v1/block/3"] = hostile_block
    stubs["/api/v1/block/2"] = no_miner
    for size in (WIDE, NARROW):
        got = b.load(fx.url("/blocks"), size, fetch_stubs=stubs, page="stub-blocks",
                     ready_js="return document.querySelectorAll('#blk-list tbody tr').length === 11;")
        clean(got, b, ALLOWED_FIXTURE)
        heights = b.js("return [].map.call(document.querySelectorAll('#blk-list tbody tr'),"
                       "function(tr){return tr.cells[0].textContent;});")
        assert heights == [str(h) for h in range(10, -1, -1)], heights
        assert b.js("return [document.getElementById('blk-newer').disabled, document.getElementById('blk-older').disabled];") == [True, True]
        miner_cells = b.js("return [].map.call(document.querySelectorAll('#blk-list tbody tr'),"
                           "function(tr){return tr.cells[2].textContent;});")
        assert miner_cells[8] == "\u2014", miner_cells
        type_into(b, "blk-jump", "99")
        click(b, "blk-go")
        time.sleep(0.5)
        assert b.js(TEXT, "blk-page") == "Page 1"
        assert b.js("return window.__xss;") == []
        got = b.load(fx.url("/"), size, fetch_stubs=stubs, page="stub-dashboard",
                     ready_js="return document.querySelectorAll('#blocks-body tr').length === 10;")
        clean(got, b, ALLOWED_FIXTURE)
        cells = b.js("return [].map.call(document.querySelectorAll('#blocks-body tr'),"
                     "function(tr){return tr.cells[2].textContent;});")
        assert cells[8] == "\u2014", cells
        assert b.js(TEXT, "s-height") == "10"
        # /tiers: a rolling window of total 0, and tier 5.
        for status, want_pct, diamond in (
                ({"tier": 1, "name": "Bronze", "type": "rolling_window", "windows_total": 0, "windows_active": 3,
                  "windows_required": 7, "blocks_mined": 4, "held_murn": 2.5, "next_tier": "Silver"}, "0.0%", False),
                ({"tier": 5, "name": "Diamond", "type": "rolling_window", "windows_total": 1095, "windows_active": 950,
                  "windows_required": 900, "blocks_mined": 5000, "held_murn": 1}, None, True),
                ({"tier": 2, "name": PROBES[2], "type": "block_count", "blocks_required": 40, "blocks_mined": 10,
                  "held_murn": 0, "next_tier": PROBES[0]}, "25.0%", False)):
            got = b.load(fx.url("/tiers"), size, fetch_stubs={"/api/tierstatus": status}, page="stub-tiers")
            type_into(b, "tier-addr", PROBES[0])
            click(b, "tier-btn")
            wait(b, "return !!document.getElementById('tier-tiles');")
            assert b.js("return !!document.getElementById('tier-diamond');") is diamond
            assert b.js("return !!document.getElementById('tier-progress');") is (not diamond)
            if want_pct:
                assert b.js(TEXT, "tier-pct") == want_pct, b.js(TEXT, "tier-pct")
            clean(got, b, ALLOWED_FIXTURE)
        # History rows and the staked tile of /address from stubs.
        history = [{"txid": PROBES[1] + "0" * 60, "block_height": PROBES[0], "net_murn": -1.5, "fee_murn": 0.001,
                    "type": PROBES[2]},
                   {"txid": "c" * 64, "block_height": 5, "net_murn": 2, "fee_murn": 0, "type": "received"}]
        got = b.load(fx.url("/address/" + "M" + "z" * 30), size,
                     fetch_stubs={"/api/txhistory": history, "/api/v1/address/" + "M" + "z" * 30: {"staked_murn": 12.345}},
                     page="stub-address", ready_js="return !!document.querySelector('#tx-hist table');")
        clean(got, b, ALLOWED_FIXTURE)
        assert b.js(TEXT, "addr-staked") == "12.35 MURN"
        assert b.js(ROWS, "#tx-hist tbody tr") == 2


def main():
    with Browser("pages") as b:
        with KnownNode("pages") as node:
            check_manifest_and_icon(b, node)
            check_node_pages(b, node)
        with FixtureServer("pages") as fx:
            check_fixture_pages(b, fx)
            check_fetch_stubs(b, fx)
    print("pages browser checks passed")


if __name__ == "__main__":
    main()
