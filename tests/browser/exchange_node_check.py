"""The order book end to end on a real regtest node: RPC and explorer
postings on one book, cancel secrets, the ticker, the security headers, an
empty book with fresh numbers after a restart, and the posting limit per
visitor behind a trusted reverse proxy."""

import hashlib
import http.client
import json
import re
import signal
import subprocess

from murn_browser import KnownNode, _Output

B58 = "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz"
SECURITY_LINES = ("x-content-type-options: nosniff",
                  "content-security-policy: object-src 'none'; frame-ancestors 'self'; base-uri 'none'",
                  "access-control-allow-origin: ")


def address(n, version=0x32):
    raw = bytes([version]) + bytes([n]) * 20
    raw += hashlib.sha256(hashlib.sha256(raw).digest()).digest()[:4]
    num = int.from_bytes(raw, "big")
    out = ""
    while num:
        num, r = divmod(num, 58)
        out = B58[r] + out
    return "1" * (len(raw) - len(raw.lstrip(b"\0"))) + out


def raw_result(node, method, *params):
    """The result's text as the node wrote it."""
    text = node.rpc_text(method, *params)
    return text[text.index('"result":') + 9:text.rindex(',"error"')]


def api(node, path):
    status, headers, body = node.get(path)
    assert status == 200, (path, status, body)
    assert headers["content-type"] == "application/json; charset=utf-8", headers
    return body.decode()


def restart(node, extra_args=()):
    """Stops the node with SIGTERM and starts it again on the same data."""
    node.proc.send_signal(signal.SIGTERM)
    assert node.proc.wait(30) == 0, node.output.text()
    node.proc = subprocess.Popen(list(node.proc.args) + list(extra_args), stdin=subprocess.DEVNULL,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    node.output = _Output(node.proc.stdout)
    m = node.output.wait_for(r"Explorer: http://localhost:(\d+)", 60)
    assert m, node.output.text()
    node.port = int(m.group(1))
    node._wait_rpc(60)


def post_from(node, source, visitor, owner):
    """/api/postorder from the 127/8 address `source`, naming `visitor` in
    X-Real-IP as a reverse proxy does; the reply's text."""
    conn = http.client.HTTPConnection("127.0.0.1", node.port, timeout=10, source_address=(source, 0))
    try:
        conn.request("GET", "/api/postorder?side=buy&price=1&amount=1&address=" + owner,
                     headers={"X-Real-IP": visitor})
        return conn.getresponse().read().decode()
    finally:
        conn.close()


def check_proxy_visitors(node):
    """Behind the trusted proxy each visitor has a budget of its own; another
    peer's X-Real-IP names no one."""
    limited = '{"error":"Rate limit exceeded. Max 5 orders per minute."}'
    for _ in range(5):
        assert "order_id" in post_from(node, "127.0.0.2", "10.0.0.1", address(5))
    assert post_from(node, "127.0.0.2", "10.0.0.1", address(5)) == limited
    assert "order_id" in post_from(node, "127.0.0.2", "10.0.0.2", address(6))
    for i in range(5):
        assert "order_id" in post_from(node, "127.0.0.3", "10.0.0.%d" % (i + 10), address(7))
    assert post_from(node, "127.0.0.3", "10.0.0.20", address(7)) == limited


def main():
    buyer, seller, poster = address(1), address(2), address(3)
    with KnownNode("basic") as node:
        first = node.rpc("postorder", "buy", "2", "10", buyer)
        assert first["order_id"] == 1 and re.fullmatch(r"[0-9a-f]{32}", first["cancel_secret"]), first
        node.rpc("postorder", "sell", "1", "4", seller)
        book = node.rpc("getorderbook")
        assert [(t["price"], t["amount"]) for t in book["trades"]] == [(1, 4)], book
        assert book["bids"][0]["filled"] == 4 and book["asks"] == [], book

        # The explorer answers from the RPC service's book, byte for byte.
        assert api(node, "/api/orderbook") == raw_result(node, "getorderbook")
        assert api(node, "/api/price") == raw_result(node, "getprice")

        posted = json.loads(api(node, "/api/postorder?side=sell&price=5&amount=1&address=" + poster))
        assert posted["order_id"] == 3, posted
        assert [o["id"] for o in node.rpc("getorderbook")["asks"]] == [3]
        wrong = api(node, "/api/cancelorder?id=3&secret=" + "0" * 32)
        assert wrong == '{"error":"Order not found or cancel secret wrong"}', wrong
        assert node.rpc("getorderbook")["asks"] != []
        assert api(node, "/api/cancelorder?id=3&secret=" + posted["cancel_secret"]) == "true"
        assert node.rpc("getorderbook")["asks"] == []
        # A refusal of the RPC book reaches the page as an error object.
        refused = api(node, "/api/postorder?side=BUY&price=1&amount=1&address=" + poster)
        assert refused == '{"error":"Side must be buy or sell"}', refused
        # The test address form is taken on the regression-test network.
        assert "order_id" in node.rpc("postorder", "sell", "9", "1", address(4, 0x6F))

        for path in ("/api/orderbook", "/api/price", "/api/postorder?side=buy", "/api/cancelorder",
                     "/api/tokenbalance?address=" + buyer, "/api/tokenhistory", "/api/sendtoken",
                     "/exchange", "/tokens"):
            out = subprocess.run(["curl", "-s", "-i", "--max-time", "10", node.url(path)], capture_output=True,
                                 text=True, timeout=30).stdout
            head = out.split("\r\n\r\n", 1)[0].lower()
            for line in SECURITY_LINES:
                assert line in head, (path, head)

        restart(node)
        assert api(node, "/api/orderbook") == '{"bids":[],"asks":[],"trades":[]}'
        assert node.rpc("postorder", "buy", "1", "1", buyer)["order_id"] == 1

        restart(node, ["--explorer-proxy", "127.0.0.2"])
        check_proxy_visitors(node)
    print("exchange node checks passed")


if __name__ == "__main__":
    main()
