#!/usr/bin/env python3
"""Payments through a mining regression-test node with a stock client.

Usage:
  payment_flow.py RPC_PORT DATA_DIR A A_KEY B B_KEY C

The node mines to A. The script pays A -> B 10 coins with createtransaction,
B -> C 3 coins the same way, then B -> C 1 coin prepared by the node, signed
by the outside signer and submitted with sendrawtransaction, checking the
exact balances and outputs after each block. Exits 0 when every answer is
as expected, 1 with a message otherwise.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tools"))
sys.path.insert(0, HERE)
import outside_signer  # noqa: E402
from node_rpc import Node, wait_for as wait_until  # noqa: E402


def wait_for(what, predicate):
    return wait_until(what, predicate, limit=90.0, step=0.2)


def balance_text(node, address):
    return node.result_text("getbalance", address)


def exact_balance(coins):
    return '{"balance_murn":%s,"staked_murn":0.00000000,"spendable_murn":%s}' % (coins, coins)


def confirmed(node, address, txid):
    """The outputs of `txid` paying `address`, once a block holds them."""
    outs = [u for u in node.call("listunspent", address) if u["txid"] == txid and u["confirmations"] >= 1]
    return outs


def flow(node, a, a_key, b, b_key, c):
    wait_for("A above 10.001 coins", lambda: node.call("getbalance", a)["spendable_murn"] > 10.001)
    paid = node.call("createtransaction", a, b, "10", a_key)
    assert paid["status"] == "accepted" and paid["amount"] == 10 and paid["fee"] == 0.001, paid
    outs = wait_for("A -> B confirmed", lambda: confirmed(node, b, paid["txid"]))
    assert [u["value_units"] for u in outs] == [1_000_000_000], outs
    assert balance_text(node, b) == exact_balance("10.00000000"), balance_text(node, b)

    second = node.call("createtransaction", b, c, "3", b_key)
    wait_for("B -> C confirmed", lambda: confirmed(node, c, second["txid"]))
    assert balance_text(node, b) == exact_balance("6.99900000"), balance_text(node, b)
    assert balance_text(node, c) == exact_balance("3.00000000"), balance_text(node, c)
    change = [u["value_units"] for u in node.call("listunspent", b)]
    assert change == [699_900_000], change

    prepared = node.call("preparerawtransaction", b, c, "1")
    assert (prepared["total_input"], prepared["total_output"], prepared["fee"], prepared["change"]) == \
        (699_900_000, 100_000_000, 100_000, 599_800_000), prepared
    signed_hex, txid = outside_signer.sign_prepared(prepared, b_key)
    assert node.call("sendrawtransaction", signed_hex) == txid
    wait_for("the signed payment confirmed", lambda: confirmed(node, c, txid))
    assert balance_text(node, c) == exact_balance("4.00000000"), balance_text(node, c)
    assert balance_text(node, b) == exact_balance("5.99800000"), balance_text(node, b)


def main(argv):
    if len(argv) != 8:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        flow(Node(argv[1], argv[2]), *argv[3:8])
    except AssertionError as e:
        print("payment_flow: " + repr(e), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
