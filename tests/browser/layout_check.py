"""The page layout in the browser, on the fixture's probe pages at both
viewport sizes."""

import time

from murn_browser import Browser, FixtureServer

# The fixture's font host is a closed port on purpose.
ALLOWED = ("family=JetBrains+Mono",)
WIDE, NARROW = Browser.SIZES

VISIBLE = """return (function(sel){var e=document.querySelector(sel);if(!e)return null;
  var s=getComputedStyle(e);return s.display!=='none'&&s.visibility!=='hidden'&&e.getBoundingClientRect().width>0;})(arguments[0]);"""

MARKED = """return {side:[].map.call(document.querySelectorAll('.nav-item.active'),function(e){return e.textContent.trim();}),
  tabs:[].map.call(document.querySelectorAll('.mob-tab.active .mob-label'),function(e){return e.textContent;})};"""


def wait_path(b, path, limit=10):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        try:
            if b.js("return location.pathname;") == path:
                return True
        except Exception:  # the page is being replaced
            pass
        time.sleep(0.05)
    return False


def check_sizes_and_marking(b, fx):
    for size in (WIDE, NARROW):
        got = b.load(fx.url("/probe/plain/_"), size, page="plain")
        assert got.console_errors(ALLOWED) == [], got.console
        assert b.js("return [window.innerWidth, window.innerHeight];") == list(size)
        wide = size == WIDE
        assert b.js(VISIBLE, ".sidebar") is wide
        assert b.js(VISIBLE, ".mob-header") is (not wide)
        assert b.js(VISIBLE, "#explorer-mobile-nav") is (not wide)
        # Em dashes from the title's reference and from the suffix.
        assert b.js("return document.title;") == "Probe \u2014 plain \u2014 MURN Explorer"
        # The font host is a closed port: the page rendered, and the mono cell
        # has the width of the system monospace face.
        widths = b.js("return [document.getElementById('mono-cell').getBoundingClientRect().width,"
                      "document.getElementById('mono-ref').getBoundingClientRect().width];")
        assert abs(widths[0] - widths[1]) < 0.5, widths
    cases = [("_", ["\u25a6 Dashboard"], ["Home"]), ("rules", ["\u2261 Rules"], []),
             ("validators", ["\u2713 Validators"], ["Validate"]), ("mining", [], []), ("Blocks", [], [])]
    for key, side, tabs in cases:
        b.load(fx.url("/probe/plain/" + key), NARROW, page="marking-" + key)
        assert b.js(MARKED) == {"side": side, "tabs": tabs}, (key, b.js(MARKED))


def check_search(b, fx):
    hex64 = "ab" * 32
    cases = [("  00012 ", "/block/height/00012"), ("1" * 64, "/block/" + "1" * 64), (hex64[:63], "/tx/" + hex64[:63]),
             ("mX", "/tx/mX"), ("MabcXYZ", "/address/MabcXYZ")]
    for query, path in cases:
        b.load(fx.url("/probe/plain/_"), WIDE, page="search")
        b.js("document.getElementById('gsearch').value = arguments[0]; doSearch();", query)
        assert wait_path(b, path), (query, b.js("return location.pathname;"))
    for blank in ("", "   "):
        b.load(fx.url("/probe/plain/_"), WIDE, page="search-blank")
        b.js("document.getElementById('gsearch').value = arguments[0]; doSearch();", blank)
        assert b.js("return location.pathname;") == "/probe/plain/_"


def check_helpers(b, fx):
    b.load(fx.url("/probe/plain/_"), WIDE, page="helpers")
    assert b.js("return fmt('1234.5');") == "1,234.50"
    assert b.js("return fmt(3, 0);") == "3"
    assert b.js("return fmt('x');") == "NaN"
    assert b.js("return shortHash('');") == ""
    assert b.js("return shortHash();") == ""


def check_more_menu(b, fx):
    shown = "return getComputedStyle(document.getElementById('explorer-more-menu')).display;"
    b.load(fx.url("/probe/plain/_"), NARROW, page="more")
    more = b.driver.find_element("css selector", "button.mob-tab")
    more.click()
    assert b.js(shown) == "block"
    b.driver.find_element("css selector", ".container").click()
    assert b.js(shown) == "none"
    more.click()
    assert b.js(shown) == "block"
    more.click()
    assert b.js(shown) == "none"
    # Wallet and Buy open new tabs; Vault opens in place.
    targets = b.js("return [].map.call(document.querySelectorAll('#explorer-more-menu a'),"
                   "function(a){return [a.textContent, a.getAttribute('target')];});")
    assert targets == [["\u25c8Vault", None], ["\u2b22Mining", None], ["\u2606Rich", None], ["\u2261Rules", None],
                       ["\u25b3Wallet", "_blank"], ["\u2295Buy", "_blank"]], targets
    handles = len(b.driver.window_handles)
    more.click()
    b.driver.find_element("xpath", "//div[@id='explorer-more-menu']//a[contains(., 'Wallet')]").click()
    assert len(b.driver.window_handles) == handles + 1
    b.driver.switch_to.window(b.driver.window_handles[0])
    # A click inside the menu leaves it open.
    assert b.js(shown) == "block"
    b.driver.find_element("xpath", "//div[@id='explorer-more-menu']//a[contains(., 'Vault')]").click()
    assert len(b.driver.window_handles) == handles + 1
    assert wait_path(b, "/vault"), b.js("return location.pathname;")


def main():
    with FixtureServer() as fx, Browser("layout") as b:
        check_sizes_and_marking(b, fx)
        check_helpers(b, fx)
        check_search(b, fx)
        check_more_menu(b, fx)
    print("layout checks passed")


if __name__ == "__main__":
    main()
