"""Explorer test harness: a known chain served by a real node, an in-process
explorer fixture, and a headless Chromium driven through chromedriver.

Programs and folders come from the environment CTest sets:
MURN_NODE_BIN, MURN_CHAIN_MAKER, MURN_FIXTURE_SERVER, MURN_GRIND, MURN_TX_RELAY,
MURN_BUILD_DIR;
MURN_CHROMIUM and MURN_CHROMEDRIVER override the browser's paths.
"""

import base64
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
SKIP_TEXT = "browser checks skipped: chromium, chromium-driver or python3-selenium not installed"


def in_ci():
    return os.environ.get("CI", "").lower() == "true"


def skip_or_fail(text=SKIP_TEXT):
    """Ends the run: skipped (77) outside CI, a failure under CI=true."""
    print(text, flush=True)
    sys.exit(1 if in_ci() else SKIP)


def free_port(host=""):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def http_get(port, path, method="GET", timeout=10):
    """(status, headers dict with lower-case names, body bytes)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        conn.request(method, path)
        r = conn.getresponse()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
    finally:
        conn.close()


class _Output:
    """Collects a child's output lines on a thread; waits for patterns."""

    def __init__(self, stream):
        self.lines = []
        self.cond = threading.Condition()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            line = re.sub(r"\x1b\[[0-9;?]*[A-Za-z]", "", raw.decode("utf-8", "replace")).rstrip("\r\n")
            with self.cond:
                self.lines.append(line)
                self.cond.notify_all()
        with self.cond:
            self.lines.append(None)
            self.cond.notify_all()

    def wait_for(self, pattern, limit):
        rx = re.compile(pattern)
        end = time.monotonic() + limit
        seen = 0
        with self.cond:
            while True:
                while seen < len(self.lines):
                    line = self.lines[seen]
                    seen += 1
                    if line is None:
                        return None
                    m = rx.search(line)
                    if m:
                        return m
                left = end - time.monotonic()
                if left <= 0:
                    return None
                self.cond.wait(left)

    def text(self):
        with self.cond:
            return "\n".join(l for l in self.lines if l is not None)


class _Served:
    """A child process serving the explorer on a port it names in a line."""

    def _start(self, cmd, port_pattern, what):
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.output = _Output(self.proc.stdout)
        m = self.output.wait_for(port_pattern, 60)
        if not m:
            self._terminate(10)
            raise RuntimeError("%s did not start:\n%s" % (what, self.output.text()))
        self.port = int(m.group(1))

    def _terminate(self, limit):
        """SIGTERM and a bounded wait; False when it had to be killed."""
        if self.proc.poll() is not None:
            return True
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(limit)
            return True
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return False

    def url(self, path):
        return "http://127.0.0.1:%d%s" % (self.port, path)

    def get(self, path, method="GET"):
        return http_get(self.port, path, method)

    def __enter__(self):
        return self


class KnownNode(_Served):
    """A regtest node on a data directory the kit's chain maker wrote,
    started with the options its manifest's "node_args" name."""

    def __init__(self, scenario="basic"):
        self.dir = tempfile.mkdtemp(prefix="murn-known-")
        self.datadir = os.path.join(self.dir, "data")
        manifest_path = os.path.join(self.dir, "manifest.json")
        subprocess.run([os.environ["MURN_CHAIN_MAKER"], scenario, self.datadir, manifest_path],
                       check=True, timeout=120, stdout=subprocess.DEVNULL)
        with open(manifest_path) as f:
            self.manifest = json.load(f)
        self.rpc_port = free_port("127.0.0.1")
        self.p2p_port = free_port()
        self._start([os.environ["MURN_NODE_BIN"], "--regtest", "--nomine", "--datadir", self.datadir,
                     "--rpcport", str(self.rpc_port), "--p2pport", str(self.p2p_port), "--explorerport", "0"]
                    + self.manifest.get("node_args", []),
                    r"Explorer: http://localhost:(\d+)", "node")
        self._wait_rpc(60)

    def _wait_rpc(self, limit):
        end = time.monotonic() + limit
        while time.monotonic() < end:
            try:
                if self.rpc("getblockcount") is not None:
                    return
            except (OSError, RuntimeError, http.client.HTTPException):
                pass
            time.sleep(0.2)
        raise RuntimeError("RPC never answered:\n" + self.output.text())

    def rpc_text(self, method, *params):
        """The reply exactly as the node wrote it."""
        with open(os.path.join(self.datadir, "rpc.token")) as f:
            token = f.read().strip()
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": list(params)})
        conn = http.client.HTTPConnection("127.0.0.1", self.rpc_port, timeout=10)
        try:
            conn.request("POST", "/", body, {"Authorization": "Bearer " + token,
                                             "Content-Type": "application/json"})
            return conn.getresponse().read().decode()
        finally:
            conn.close()

    def rpc_reply(self, method, *params):
        return json.loads(self.rpc_text(method, *params))

    def rpc(self, method, *params):
        """The result; RuntimeError carrying the error object otherwise."""
        reply = self.rpc_reply(method, *params)
        if reply.get("error"):
            raise RuntimeError(reply["error"])
        return reply["result"]

    def mine(self, address):
        """One block paying `address`, through getblocktemplate, the kit's
        outside miner (MURN_GRIND) and submitblock; its height."""
        template = self.rpc("getblocktemplate", address)
        solved = subprocess.run([os.environ["MURN_GRIND"], template["block_hex"]], capture_output=True, text=True,
                                timeout=120, check=True).stdout.strip()
        answer = self.rpc("submitblock", solved)
        if not answer.get("accepted"):
            raise RuntimeError("block refused: %s" % answer)
        return template["height"]

    def stop(self, expect_clean=True):
        """SIGTERM; a clean stop is status 0 within 30 s."""
        stopped = self._terminate(30)
        code = self.proc.returncode
        shutil.rmtree(self.dir, ignore_errors=True)
        if expect_clean and (not stopped or code != 0):
            raise RuntimeError("node exit status %d:\n%s" % (code, self.output.text()))

    def __exit__(self, *exc):
        self.stop(expect_clean=exc[0] is None)


class FixtureServer(_Served):
    """The test-only explorer over a kit chain, with probe pages."""

    def __init__(self, scenario="layout"):
        self._start([os.environ["MURN_FIXTURE_SERVER"], scenario], r"Explorer fixture: http://127\.0\.0\.1:(\d+)",
                     "fixture")

    def stop(self):
        self._terminate(10)

    def __exit__(self, *exc):
        self.stop()


# Installed before every page's own scripts: records dialogs and gives
# probes a list to write to; answers the stubbed fetch paths.
_PRELUDE = r"""
(function(){
  window.__dialogs = []; window.__xss = [];
  ['alert','confirm','prompt'].forEach(function(n){
    window[n] = function(m){ window.__dialogs.push(n + ':' + String(m)); return n === 'confirm' ? false : null; };
  });
  var stubs = %s;
  var realFetch = window.fetch;
  window.fetch = function(input, init){
    var u = new URL(typeof input === 'string' ? input : input.url, location.href);
    var key = u.pathname + u.search;
    var hit = Object.prototype.hasOwnProperty.call(stubs, key) ? key :
              (Object.prototype.hasOwnProperty.call(stubs, u.pathname) ? u.pathname : null);
    if (hit !== null) {
      return Promise.resolve(new Response(JSON.stringify(stubs[hit]),
                                          {status: 200, headers: {'Content-Type': 'application/json'}}));
    }
    return realFetch.apply(this, arguments);
  };
})();
"""


class PageLoad:
    def __init__(self, dom, console, screenshot, dialogs, xss):
        self.dom = dom
        self.console = console
        self.screenshot = screenshot
        self.dialogs = dialogs
        self.xss = xss

    def console_errors(self, allowed=()):
        return [m for m in self.console if m.get("level") == "SEVERE"
                and not any(a in m.get("message", "") for a in allowed)]


class LoadFailed(AssertionError):
    pass


class Browser:
    """Headless Chromium through chromedriver; only loopback is reachable."""

    SIZES = ((1280, 900), (390, 844))

    def __init__(self, test_name):
        chromium = os.environ.get("MURN_CHROMIUM", "/usr/bin/chromium")
        driver_path = os.environ.get("MURN_CHROMEDRIVER", "/usr/bin/chromedriver")
        try:
            from selenium import webdriver
            from selenium.webdriver.chrome.service import Service
        except ImportError:
            skip_or_fail()
        if not (os.access(chromium, os.X_OK) and os.access(driver_path, os.X_OK)):
            skip_or_fail()
        self.test_name = test_name
        self.shots = os.path.join(os.environ.get("MURN_BUILD_DIR", "."), "browser-shots", test_name)
        os.makedirs(self.shots, exist_ok=True)
        opts = webdriver.ChromeOptions()
        opts.binary_location = chromium
        for arg in ("--headless=new", "--disable-gpu", "--disable-dev-shm-usage",
                    '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1', "--disable-background-networking",
                    "--disable-extensions", "--no-first-run", "--window-size=1280,900"):
            opts.add_argument(arg)
        if os.geteuid() == 0:
            opts.add_argument("--no-sandbox")
        opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        # An explicit driver path: Selenium never looks for or fetches one.
        self.driver = webdriver.Chrome(service=Service(executable_path=driver_path), options=opts)
        self.driver.set_page_load_timeout(30)
        self._prelude_id = None

    def close(self):
        self.driver.quit()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def set_size(self, size):
        w, h = size
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                                    {"width": w, "height": h, "deviceScaleFactor": 1, "mobile": w < 600})

    def load(self, url, size, ready_js="return document.readyState === 'complete';", fetch_stubs=None,
             page=None, timeout=15):
        """Opens url at an exact viewport and waits for ready_js to be true.
        A time-out raises LoadFailed carrying the DOM and the console."""
        d = self.driver
        if self._prelude_id is not None:
            d.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument", {"identifier": self._prelude_id})
        src = _PRELUDE % json.dumps(fetch_stubs or {})
        self._prelude_id = d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": src})["identifier"]
        self.set_size(size)
        d.get(url)
        end = time.monotonic() + timeout
        ready = False
        while time.monotonic() < end:
            try:
                if d.execute_script(ready_js):
                    ready = True
                    break
            except Exception:  # a script error counts as not ready yet
                pass
            time.sleep(0.05)
        console = d.get_log("browser")
        if not ready:
            raise LoadFailed("not ready after %ss: %s\nconsole: %s\nDOM:\n%s"
                             % (timeout, ready_js, console, d.page_source[:20000]))
        name = page or re.sub(r"[^A-Za-z0-9]+", "_", url.split("//", 1)[-1].split("/", 1)[-1]).strip("_") or "root"
        shot = self.screenshot(name, size)
        return PageLoad(d.page_source, console, shot, d.execute_script("return window.__dialogs || [];"),
                        d.execute_script("return window.__xss || [];"))

    def screenshot(self, name, size):
        """The viewport as <build>/browser-shots/<test>/<name>-<w>x<h>.png."""
        shot = os.path.join(self.shots, "%s-%dx%d.png" % (name, size[0], size[1]))
        with open(shot, "wb") as f:
            png = self.driver.execute_cdp_cmd("Page.captureScreenshot", {"format": "png"})["data"]
            f.write(base64.b64decode(png))
        return shot

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)
