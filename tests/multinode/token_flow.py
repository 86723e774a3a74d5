#!/usr/bin/env python3
"""Mints and transfers the wrapped token through two regression-test nodes.

Usage:
  token_flow.py flow  A_PORT A_DIR B_PORT B_DIR GRIND I I_KEY R R_KEY S
  token_flow.py check A_PORT A_DIR R S

Node A runs with --token-issuer I and mines only through getblocktemplate,
the outside miner GRIND and submitblock; node B is A's peer. Exits 0 when
every answer is as expected, 1 with a message otherwise.
"""
import json
import subprocess
import sys

from node_rpc import Node, wait_for


def mine(node, grind, address):
    template = node.call("getblocktemplate", address)
    solved = subprocess.run([grind, template["block_hex"]], capture_output=True, text=True, timeout=120,
                            check=True).stdout.strip()
    answer = node.result_text("submitblock", solved)
    height = template["height"]
    assert answer.startswith('{"accepted":true,"hash":"') and answer.endswith('","height":%d}' % height), answer
    return height


def balance(node, address):
    return node.result_text("gettokenbalance", "WBTC", address)


def flow(a, b, grind, issuer, issuer_key, r, r_key, s):
    mine(a, grind, issuer)
    # B refuses a transaction whose coin it has not seen yet, and does not
    # ask for that id again before its next block: let it take the block first.
    wait_for("B at A's height", lambda: b.call("getblockcount") == a.call("getblockcount"))
    t1 = a.call("minttoken", "WBTC", issuer, r, "1.5", "", issuer_key)
    assert len(t1) == 64, t1
    wait_for("the mint in B's pool", lambda: t1 in b.call("getrawmempool"))

    h = mine(a, grind, issuer)
    assert balance(a, r) == "1.50000000", balance(a, r)
    history = a.call("gettokenhistory", r)
    assert history[0]["txid"] == t1 and history[0]["is_mint"] is True and history[0]["block"] == h, history
    entry = '{"txid":"%s","block_height":%d,"net_murn":0.00000000,"fee_murn":0.00100000,"type":"sent"}' % (t1, h)
    statement = a.result_text("gettxhistory", issuer)
    assert entry in statement, statement

    mine(a, grind, r)
    t2 = a.call("sendtoken", "WBTC", r, s, "0.5", "", r_key)
    assert len(t2) == 64 and t2 != t1, t2
    mine(a, grind, r)
    assert balance(a, r) == "1.00000000" and balance(a, s) == "0.50000000", (balance(a, r), balance(a, s))
    refused = json.loads(a.raw("sendtoken", ["WBTC", r, s, "2", "", r_key]))
    assert refused["error"] == {"code": -32603, "message": "Insufficient WBTC balance"}, refused

    miners = {p["address"] for p in a.call("gettestnetparticipants")}
    assert {issuer, r} <= miners, miners


def check(a, r, s):
    assert balance(a, r) == "1.00000000" and balance(a, s) == "0.50000000", (balance(a, r), balance(a, s))


def main(argv):
    if argv[1] == "flow":
        _, _, a_port, a_dir, b_port, b_dir, grind, issuer, issuer_key, r, r_key, s = argv
        flow(Node(a_port, a_dir), Node(b_port, b_dir), grind, issuer, issuer_key, r, r_key, s)
    else:
        _, _, a_port, a_dir, r, s = argv
        check(Node(a_port, a_dir), r, s)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (AssertionError, OSError, ValueError, KeyError, TypeError, IndexError,
            subprocess.SubprocessError) as e:
        print("check failed:", repr(e))
        sys.exit(1)
