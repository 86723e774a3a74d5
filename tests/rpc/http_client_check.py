#!/usr/bin/env python3
"""Talks to a running RPC listener with a stock HTTP client.

Usage: http_client_check.py PORT TOKEN ORIGIN. Exits 0 when every answer is
as expected, 1 with a message otherwise.
"""
import http.client
import json
import sys


def request(port, method, body=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    conn.request(method, "/", body=body, headers=headers or {})
    resp = conn.getresponse()
    data = resp.read()
    conn.close()
    return resp, data


def main():
    port, token, origin = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    call = '{"jsonrpc":"2.0","id":1,"method":"getblockcount","params":[]}'
    auth = {"Authorization": "Bearer " + token, "Content-Type": "application/json"}

    resp, data = request(port, "POST", call, auth)
    assert resp.status == 200, resp.status
    assert data == b'{"jsonrpc":"2.0","id":1,"result":0,"error":null}', data
    assert resp.getheader("Content-Length") == str(len(data))
    assert resp.getheader("Content-Type") == "application/json"
    assert resp.getheader("Access-Control-Allow-Origin") == origin
    assert resp.getheader("Connection") == "close"

    resp, data = request(port, "POST", '{"id":"x","method":"help"}', auth)
    names = json.loads(data)["result"]
    assert len(names) == 84 and names[0] == "activatepromo" and names[-1] == "vote", names

    resp, data = request(port, "POST", call, {"Authorization": "Bearer wrong"})
    assert resp.status == 401, resp.status
    assert resp.getheader("WWW-Authenticate") == 'Bearer realm="murn"'
    assert json.loads(data)["error"]["code"] == -32001

    resp, data = request(port, "OPTIONS")
    assert resp.status == 200 and data == b"", (resp.status, data)
    assert resp.getheader("Access-Control-Allow-Methods") == "POST, OPTIONS"

    resp, data = request(port, "GET")
    assert resp.status == 200 and data == b"Use POST for JSON-RPC", data
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (AssertionError, OSError, ValueError, KeyError) as e:
        print("check failed:", repr(e))
        sys.exit(1)
