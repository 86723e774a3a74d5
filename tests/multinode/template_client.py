"""An outside miner over JSON-RPC with the standard library only.

Usage: template_client.py <rpc port> <rpc.token path> <murn-grind> <address>

Asks node for three templates, grinds each with murn-grind and submits it;
every answer must be exactly the accepted envelope. A second template taken
on tip 2 must be refused as stale once the third block is in. Prints the
three block hashes, one a line; exits 1 with a message on any mismatch.
"""
import hashlib
import http.client
import json
import subprocess
import sys


def call(port, token, method, params, raw=False):
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params})
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    conn.request("POST", "/", body=body,
                 headers={"Authorization": "Bearer " + token, "Content-Type": "application/json"})
    text = conn.getresponse().read().decode("utf-8")
    conn.close()
    return text if raw else json.loads(text)


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def grind(tool, block_hex):
    done = subprocess.run([tool], input=block_hex, capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        fail("murn-grind failed: " + done.stderr)
    return done.stdout.strip()


def header_hash(block_hex):
    header = bytes.fromhex(block_hex[:160])
    return hashlib.sha256(hashlib.sha256(header).digest()).hexdigest()


def main():
    port, token_path, tool, address = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    with open(token_path) as f:
        token = f.read().strip()
    stale = None
    hashes = []
    for height in (1, 2, 3):
        template = call(port, token, "getblocktemplate", [address])["result"]
        if template is None or template["height"] != height:
            fail("template for height %d: %r" % (height, template))
        if height == 3:
            stale = grind(tool, call(port, token, "getblocktemplate", [address])["result"]["block_hex"])
        solved = grind(tool, template["block_hex"])
        block_hash = header_hash(solved)
        answer = call(port, token, "submitblock", [solved], raw=True)
        want = ('{"jsonrpc":"2.0","id":1,"result":{"accepted":true,"hash":"%s","height":%d},"error":null}'
                % (block_hash, height))
        if answer != want:
            fail("submitblock %d answered %s, wanted %s" % (height, answer, want))
        hashes.append(block_hash)
    # The second template of height 3 now names an old tip.
    answer = call(port, token, "submitblock", [stale])
    if answer.get("error", {}).get("message") != "Block does not extend current tip (stale template)":
        fail("stale template answered %r" % answer)
    for h in hashes:
        print(h)


if __name__ == "__main__":
    main()
