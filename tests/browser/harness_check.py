"""The harness catches what it is for: a firing probe, a dialog, a console
error; it writes screenshots; and it reports a missing browser."""

import os
import subprocess
import sys

from murn_browser import Browser, FixtureServer, SKIP, SKIP_TEXT

HERE = os.path.dirname(os.path.abspath(__file__))


def check_missing_browser():
    probe = "import sys; sys.path.insert(0, %r); from murn_browser import Browser; Browser('missing')" % HERE
    for ci, want in (("", SKIP), ("true", 1)):
        env = dict(os.environ, MURN_CHROMIUM="/nonexistent/chromium", CI=ci)
        r = subprocess.run([sys.executable, "-c", probe], env=env, capture_output=True, text=True, timeout=60)
        assert r.returncode == want, (ci, r.returncode, r.stdout, r.stderr)
        assert SKIP_TEXT in r.stdout, r.stdout


def main():
    check_missing_browser()
    with FixtureServer() as fx, Browser("harness") as b:
        size = Browser.SIZES[0]
        got = b.load(fx.url("/probe/alert"), size, page="alert")
        assert got.dialogs == ["alert:probe"], got.dialogs
        got = b.load(fx.url("/probe/xss"), size, page="xss")
        assert sorted(got.xss) == ["inline", "probe"], got.xss
        got = b.load(fx.url("/probe/console-error"), size, page="console-error")
        errors = got.console_errors(allowed=("/manifest.json", "/icon-192.png"))
        assert any("probe console error" in e["message"] for e in errors), got.console
        assert os.path.getsize(got.screenshot) > 0 and got.screenshot.endswith("console-error-1280x900.png")
        # A stubbed path answers the canned JSON instead of the server.
        got = b.load(fx.url("/probe/fetch"), size, "return document.getElementById('out').textContent !== 'waiting';",
                     fetch_stubs={"/api/stats": {"height": 4242}}, page="fetch")
        assert b.js("return document.getElementById('out').textContent;") == "4242"
        # A page that never gets ready fails with its DOM and console.
        try:
            b.load(fx.url("/probe/plain"), size, "return false;", timeout=1, page="never")
        except AssertionError as e:
            assert "mono-cell" in str(e) and "console" in str(e)
        else:
            raise AssertionError("a page that is never ready passed")
    print("harness checks passed")


if __name__ == "__main__":
    main()
