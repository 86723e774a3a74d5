"""The explorer's JSON endpoints on a real node serving a known chain agree
with the node's own RPC answers; two such nodes run side by side."""

import json
import subprocess

from murn_browser import KnownNode

SECURITY_LINES = ("x-content-type-options: nosniff",
                  "content-security-policy: object-src 'none'; frame-ancestors 'self'; base-uri 'none'",
                  "access-control-allow-origin: ")


def get_json(node, path):
    status, headers, body = node.get(path)
    assert status == 200, (path, status, body)
    assert headers["content-type"] == "application/json; charset=utf-8", headers
    return json.loads(body)


def rpc_or_none(node, method, *params):
    """None while the method is not served by this build."""
    reply = node.rpc_reply(method, *params)
    if reply.get("error") and reply["error"].get("code") == -32601:
        return None
    assert not reply.get("error"), (method, reply)
    return reply["result"]


def units(coins_text):
    whole, _, frac = ("%.8f" % coins_text).partition(".")
    return int(whole) * 100_000_000 + int(frac)


def check_balances_and_outputs(node):
    for name, key in node.manifest["keys"].items():
        addr = key["address"]
        got = get_json(node, "/api/balance?address=" + addr)
        assert got["address"] == addr and units(got["balance"]) == key["balance_units"], (name, got)
        rpc = rpc_or_none(node, "getbalance", addr)
        if rpc is not None:
            assert got["balance"] == rpc["balance_murn"], (got, rpc)
        listed = get_json(node, "/api/utxos?address=" + addr)["utxos"]
        assert sum(units(u["value"]) for u in listed) == key["balance_units"]
        values = [u["value"] for u in listed]
        assert values == sorted(values, reverse=True)
        rpc = rpc_or_none(node, "listunspent", addr)
        if rpc is not None:
            mine = {(u["txid"], u["vout"], u["value"], u["confirmations"]) for u in listed}
            theirs = {(u["txid"], u["vout"], u["value"], u["confirmations"]) for u in rpc}
            assert mine == theirs, (mine ^ theirs)
    pay = node.manifest["payment"]
    payee = node.manifest["keys"]["payee"]["address"]
    listed = get_json(node, "/api/utxos?address=" + payee)["utxos"]
    assert [(u["txid"], u["confirmations"]) for u in listed] == \
        [(pay["txid"], node.manifest["tip_height"] - pay["height"] + 1)], listed


def check_stats_and_blocks(node):
    stats = get_json(node, "/api/stats")
    info = node.rpc("getblockchaininfo")
    assert stats["height"] == info["blocks"] == node.manifest["tip_height"] == stats["blocks"]
    assert stats["supply_murn"] == info["supply"] and units(stats["supply"]) == node.manifest["supply_units"]
    assert stats["best_block_hash"] == node.rpc("getbestblockhash") == node.manifest["blocks"][-1]["hash"]
    assert stats["vault_balance_murn"] == info["vault_balance"]
    for entry in node.manifest["blocks"]:
        h = entry["height"]
        rest = get_json(node, "/api/v1/block/%d" % h)
        by_height = node.rpc("getblockbyheight", h)
        block = node.rpc("getblock", entry["hash"])
        assert rest["hash"] == by_height["hash"] == block["hash"] == entry["hash"]
        assert rest["tx"] == by_height["tx"] == block["tx"] == entry["txids"]
        assert rest["tx_count"] == by_height["ntx"] == block["ntx"]
        assert rest["time"] == by_height["time"] and rest["nonce"] == by_height["nonce"]
        assert rest["bits"] == by_height["bits"] and str(rest["bits"]) == block["bits"]
        assert rest["prev_hash"] == block["previousblockhash"] and rest["merkle_root"] == block["merkleroot"]
        assert rest["reward_murn"] == by_height["reward"] and rest["miner"] == by_height["miner"]
        # A hash that begins with a digit is read as a height.
        if not entry["hash"][0].isdigit():
            assert get_json(node, "/api/v1/block/" + entry["hash"]) == rest


def check_headers_with_curl(node):
    for path in ("/api/stats", "/api/rpc", "/nothing", "/"):
        out = subprocess.run(["curl", "-s", "-i", "--max-time", "10", node.url(path)], capture_output=True,
                             text=True, timeout=30).stdout
        head = out.split("\r\n\r\n", 1)[0].lower()
        for line in SECURITY_LINES:
            assert line in head, (path, head)


def main():
    with KnownNode("basic") as a, KnownNode("basic") as b:
        assert a.port != b.port
        for node in (a, b):
            check_balances_and_outputs(node)
            check_stats_and_blocks(node)
            check_headers_with_curl(node)
    print("known-node checks passed")


if __name__ == "__main__":
    main()
