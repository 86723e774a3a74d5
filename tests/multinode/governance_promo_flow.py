#!/usr/bin/env python3
"""Governance and promotion phases against a running murn-node over JSON-RPC.

Usage: governance_promo_flow.py PHASE RPC_PORT DATADIR SIGNER STATE_FILE KEY_A KEY_B

PHASE is "governance" (file and pass a signed promotion), "restarted" (after
each restart: the memory-only state is gone) or "final" (a new activation
after mining resumed). SIGNER prints "address pubkey signature" for a kit
key number and a text. STATE_FILE carries figures from phase to phase.
Exits 0 when every check passes.
"""
import decimal
import http.client
import json
import os
import subprocess
import sys
import time

D = decimal.Decimal
FAILURES = []
CHECKS = [0]


def check(cond, what):
    CHECKS[0] += 1
    if not cond:
        FAILURES.append(what)
        print("FAIL: " + what, file=sys.stderr)


class Node:
    def __init__(self, port, datadir):
        self.port = int(port)
        with open(os.path.join(datadir, "rpc.token")) as f:
            self.token = f.read().strip()

    def raw(self, method, params):
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": method, "params": params})
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        conn.request("POST", "/", body, {"Authorization": "Bearer " + self.token,
                                          "Content-Type": "application/json"})
        resp = conn.getresponse()
        text = resp.read().decode("utf-8")
        conn.close()
        return text

    def call(self, method, *params):
        """(result, error, raw result text); numbers as Decimal."""
        text = self.raw(method, list(params))
        doc = json.loads(text, parse_float=D)
        raw = None
        if doc.get("error") is None:
            start = text.index('"result":') + len('"result":')
            raw = text[start:text.rindex(',"error":null}')]
        return doc.get("result"), doc.get("error"), raw

    def ok(self, method, *params):
        result, error, raw = self.call(method, *params)
        check(error is None, "%s %s answered %s" % (method, params, error))
        return result, raw

    def refused(self, method, params, code, message):
        _, error, _ = self.call(method, *params)
        check(error == {"code": code, "message": message},
              "%s: wanted %d %r, got %r" % (method, code, message, error))

    def tip(self):
        return self.ok("getblockcount")[0]


class Signer:
    def __init__(self, tool, number):
        self.tool = tool
        self.number = number
        self.address, self.pubkey, _ = self.sign("x")

    def sign(self, text):
        out = subprocess.run([self.tool, str(self.number), text], check=True,
                             capture_output=True, text=True).stdout.split()
        return out[0], out[1], out[2]

    def signature(self, text):
        return self.sign(text)[2]


def proposal(node, pid):
    listed, _ = node.ok("getproposals")
    for p in listed or []:
        if p["id"] == pid:
            return p
    return {}


def wait_tip(node, height, seconds=60):
    until = time.time() + seconds
    while node.tip() < height and time.time() < until:
        time.sleep(0.2)
    return node.tip() >= height


def governance(node, a, b, state):
    info, _ = node.ok("getgovernanceinfo")
    check(info["registered_validators"] == 2, "registered_validators %r" % info)
    check(info["active_validators"] == 2, "active_validators %r" % info)
    check(info["general_votes_needed"] == 2, "general_votes_needed %r" % info)
    vault_before, _ = node.ok("getvault")

    text = "GOV_PROMO:p1:10:1.1"
    filed, _ = node.ok("submitpromo", a.address, "p1", "10", "1.1", a.pubkey, a.signature(text))
    pid = filed["proposal_id"]
    check(filed["projected_vault_cost_murn"] == D("1.90258750"), "projected cost %r" % filed)
    sid = str(pid)
    check(node.ok("vote", a.address, sid, "yes", a.pubkey, a.signature("GOV_VOTE:%s:yes" % sid))[0] == "ok",
          "A's vote")
    check(proposal(node, pid).get("status") == "open", "open after one vote: %r" % proposal(node, pid))
    before = node.tip()
    check(node.ok("vote", b.address, sid, "yes", b.pubkey, b.signature("GOV_VOTE:%s:yes" % sid))[0] == "ok",
          "B's vote")
    after = node.tip()
    p = proposal(node, pid)
    check(p.get("status") == "passed" and p.get("promo_executed") is True, "passed and executed: %r" % p)

    promos, _ = node.ok("getpromoinfo")
    listed = [x for x in promos["promos"] if x["name"] == "p1"]
    check(len(listed) == 1, "p1 listed once: %r" % promos)
    if listed:
        start, end = listed[0]["start"], listed[0]["end"]
        check(before + 1 <= start <= after + 1 and end == start + 10, "p1 from tip+1 to tip+11: %r" % listed[0])
        check(listed[0]["multiplier"] == D("1.1000"), "p1 multiplier %r" % listed[0])
        vault_after, _ = node.ok("getvault")
        grown = vault_after["total_distributed_murn"] - vault_before["total_distributed_murn"]
        check(grown == D("1.90258750"), "distributed grew by %s" % grown)
        # Blocks inside the promotion with only their coinbase pay
        # floor(1.1 x 190,258,751) and no fees.
        check(wait_tip(node, end), "mined through the promotion")
        paid = []
        for h in range(start + 1, end):
            blk, _ = node.ok("getblockbyheight", str(h))
            if blk and blk["ntx"] == 1:
                paid.append(blk["reward"])
        check(paid and all(r == D("2.09284626") for r in paid), "promotion rewards %r" % paid)

    node.refused("activatepromo", ["p1b", "10", "1.1", "X"], -32603,
                 "cooldown \u2014 must wait 43200 blocks after previous promo (id=1)")
    state["ids"] = [pid]


def restarted(node, a, state):
    check(node.ok("getproposals")[1] == "[]", "proposals after restart")
    check(node.ok("getpromoinfo")[1] == '{"current_multiplier":1.0000,"promos":[]}', "promos after restart")
    info, info_raw = node.ok("getvaultinfo")
    vault = ('{"balance_murn":0.00000000,"total_deposited_murn":0.00000000,"total_distributed_murn":0.00000000,'
             '"vault_address":"%s","log_entries":0}' % info["vault_address"])
    check(node.ok("getvault")[1] == vault, "vault ledger after restart: %s" % node.ok("getvault")[1])
    node.refused("activatepromo", ["p3", "10", "1.1", "X"], -32603, "vault balance below minimum (5 MURN required)")
    tier_raw = node.ok("gettierstatus", a.address)[1]
    if "snapshot" in state:
        check(state["snapshot"] == [info_raw, tier_raw], "chain figures differ across restarts")
    else:
        state["snapshot"] = [info_raw, tier_raw]
    title, desc = "Restart check", "ids keep rising"
    sig = a.signature("GOV_PROPOSAL:%s\n%s" % (title, desc))
    new_id, _ = node.ok("submitproposal", a.address, title, desc, a.pubkey, sig)
    check(new_id is not None and int(new_id) > max(state["ids"]), "new id %r above %r" % (new_id, state["ids"]))
    if new_id is not None:
        state["ids"].append(int(new_id))


def final(node):
    result, _ = node.ok("activatepromo", "p2", "10", "1.1", "X")
    check(result == "Promo activated. Vault cost: 1.902588 MURN", "activatepromo p2: %r" % result)
    promos, _ = node.ok("getpromoinfo")
    listed = [x for x in promos["promos"] if x["name"] == "p2"]
    check(len(listed) == 1 and listed[0]["end"] == listed[0]["start"] + 10, "p2 listed: %r" % promos)
    vault, _ = node.ok("getvault")
    check(vault["total_distributed_murn"] == D("1.90258750") and vault["log_entries"] >= 1, "vault %r" % vault)


def main():
    phase, port, datadir, tool, state_path, key_a, key_b = sys.argv[1:8]
    node = Node(port, datadir)
    a, b = Signer(tool, key_a), Signer(tool, key_b)
    state = {}
    if os.path.exists(state_path):
        with open(state_path) as f:
            state = json.load(f)
    if phase == "governance":
        governance(node, a, b, state)
    elif phase == "restarted":
        restarted(node, a, state)
    elif phase == "final":
        final(node)
    else:
        check(False, "unknown phase " + phase)
    with open(state_path, "w") as f:
        json.dump(state, f)
    print("  %s: %d checks, %d failed" % (phase, CHECKS[0], len(FAILURES)))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
