"""The explorer's pages on a real node serving the known chain "pages"
agree with the node's RPC answers (stdlib http.client, RPC with the node's
rpc.token): the transaction redirect, block pages by height, the address
balance and the rich list."""

import html
import json
import re

from murn_browser import KnownNode


def page(node, path):
    status, headers, body = node.get(path)
    return status, headers, body.decode("utf-8")


def rpc_or_none(node, method, *params):
    """None while the method is not served by this build."""
    reply = node.rpc_reply(method, *params)
    if reply.get("error") and reply["error"].get("code") == -32601:
        return None
    if reply.get("error") and "not available" in str(reply["error"].get("message", "")):
        return None
    assert not reply.get("error"), (method, reply)
    return reply["result"]


def tile(body, element_id):
    m = re.search(r'id="%s"[^>]*>([^<]*)<' % re.escape(element_id), body)
    assert m, element_id
    return m.group(1)


def check_redirects(node):
    m = node.manifest
    for txid, height in ((m["payment"]["txid"], m["payment"]["height"]), (m["stake"]["txid"], m["stake"]["height"])):
        status, headers, body = page(node, "/tx/" + txid)
        assert status == 302 and headers["location"] == "/block/height/%d" % height and body == "", (status, headers)
        served = rpc_or_none(node, "gettransaction", txid)
        if served is not None:
            got = served.get("blockheight", served.get("block_height", served.get("height")))
            if got is not None:
                assert int(got) == height, served
        # Upper case never matches.
        status, _, body = page(node, "/tx/" + txid.upper())
        assert status == 200 and "Transaction not found in the last 500 blocks." in body


def check_blocks(node):
    m = node.manifest
    for entry in m["blocks"][::7] + [m["blocks"][-1]]:
        h = entry["height"]
        status, _, body = page(node, "/block/height/%d" % h)
        assert status == 200, h
        want = node.rpc("getblockhash", h)
        assert want == entry["hash"]
        assert '<td class="mono" style="word-break:break-all">%s</td>' % want in body, h
        for txid in entry["txids"]:
            assert 'href="/tx/%s"' % txid in body, (h, txid)
    status, _, body = page(node, "/block/height/%d" % (m["tip_height"] + 1))
    assert status == 404 and json.loads(body) == {"error": "Not found: block at height %d" % (m["tip_height"] + 1)}
    # Kinds the known chain carries.
    status, _, body = page(node, "/block/height/%d" % m["stake"]["height"])
    assert ">STAKE</span>" in body and "#B07CFF\">25.00</td>" in body
    # The registered validator endorsed these heights: all of one endorsed.
    for h in m["endorsed_heights"]:
        _, _, body = page(node, "/block/height/%d" % h)
        assert 'color:var(--em)">1 / 1</span>' in body, h
    _, _, body = page(node, "/block/height/6")
    assert 'color:var(--muted)">0 / 1</span>' in body
    status, headers, _ = page(node, "/tx/" + m["registration"])
    assert status == 302
    _, _, body = page(node, headers["location"])
    assert ">VALIDATOR REG</span>" in body
    status, _, body = page(node, "/block/height/100")
    assert "Vault (100% \u2014 vault block)" in body
    status, _, body = page(node, "/block/height/%d" % m["payment"]["height"])
    assert "title=\"Network fee paid to the block miner\">-0.0010</td>" in body
    assert "<img src=x" not in body
    status, headers, _ = page(node, "/tx/" + m["eleven_inputs"])
    _, _, body = page(node, headers["location"])
    assert ">CO-MINE PAYOUT</span>" in body and "11 pool UTXOs \u2192" in body


def check_addresses(node):
    for name, key in node.manifest["keys"].items():
        status, _, body = page(node, "/address/" + key["address"])
        assert status == 200
        shown = tile(body, "addr-balance")
        assert shown == "%.2f" % (key["balance_units"] / 1e8), (name, shown)
        served = rpc_or_none(node, "getbalance", key["address"])
        if served is not None:
            coins = served["balance_murn"] if isinstance(served, dict) else served
            assert "%.2f" % float(coins) == shown, (name, served, shown)
    many = node.manifest["keys"]["many"]["address"]
    _, _, body = page(node, "/address/" + many)
    assert "Unspent Outputs (51)" in body and "... and 1 more UTXOs totaling 0.0100 MURN" in body


def check_rich(node):
    _, _, body = page(node, "/rich")
    status, _, listing = page(node, "/api/v1/richlist")
    rows = json.loads(listing)
    rows = rows if isinstance(rows, list) else rows.get("holders", rows.get("richlist", []))
    shown = re.findall(r'<a class="addr" href="/address/([^"]+)">[^<]*</a>(?:&nbsp;<span[^>]*>[^<]*</span>)?</td>'
                       r'<td style="color:var\(--gold\)">([0-9.]+) MURN</td>', body)
    assert len(shown) == len(rows), (len(shown), len(rows))
    for (addr, bal), row in zip(shown, rows):
        assert html.unescape(addr) == row["address"], (addr, row)
        assert "%.2f" % float(row["balance_murn"]) == bal, (bal, row)


def main():
    with KnownNode("pages") as node:
        check_redirects(node)
        check_blocks(node)
        check_addresses(node)
        check_rich(node)
    print("pages node checks passed")


if __name__ == "__main__":
    main()
