#!/usr/bin/env python3
"""Reads the token history of a regression-test node with strict readers.

Usage:
  token_memo_check.py RPC_PORT DATA_DIR EXPLORER_PORT TXID ADDRESS MEMO_HEX

Waits until the transfer TXID is in the history, then reads it through
RPC gettokenhistory (all and by ADDRESS) and the explorer's
/api/tokenhistory (all and by ADDRESS): each answer must be UTF-8 and JSON
that json.loads takes, and the memo, whose bytes MEMO_HEX are not UTF-8,
must arrive with U+FFFD in place of each ill-formed sequence. Exits 0 when
all holds, 1 with a message otherwise.
"""
import http.client
import json
import sys

from node_rpc import Node, wait_for


def strict(data):
    # decode() and loads() both refuse what is not UTF-8 JSON.
    return json.loads(data.decode("utf-8", errors="strict"))


def rpc_history(node, *params):
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "gettokenhistory", "params": list(params)})
    conn = http.client.HTTPConnection("127.0.0.1", node.port, timeout=30)
    conn.request("POST", "/", body=body,
                 headers={"Authorization": "Bearer " + node.token, "Content-Type": "application/json"})
    data = conn.getresponse().read()
    conn.close()
    reply = strict(data)
    assert reply["error"] is None, reply
    return reply["result"]


def explorer_history(port, query=""):
    conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=30)
    conn.request("GET", "/api/tokenhistory" + query)
    response = conn.getresponse()
    data = response.read()
    conn.close()
    assert response.status == 200, response.status
    return strict(data)["transfers"]


def entry(records, txid):
    found = [r for r in records if r["txid"] == txid]
    return found[0] if found else None


def main(argv):
    _, rpc_port, data_dir, explorer_port, txid, address, memo_hex = argv
    node = Node(rpc_port, data_dir)
    wait_for("the transfer in the history", lambda: entry(rpc_history(node), txid), limit=90.0, step=0.5)
    want = bytes.fromhex(memo_hex).decode("utf-8", errors="replace")
    assert "\ufffd" in want, want
    for records in (rpc_history(node), rpc_history(node, address), explorer_history(explorer_port),
                    explorer_history(explorer_port, "?address=" + address)):
        record = entry(records, txid)
        assert record is not None, records
        assert record["memo"] == want, (record["memo"], want)
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except (AssertionError, OSError, ValueError, KeyError, TypeError, IndexError) as e:
        print("check failed:", repr(e))
        sys.exit(1)
