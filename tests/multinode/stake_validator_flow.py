#!/usr/bin/env python3
"""Stakes, registers, endorses and marks rewards paid through two nodes.

Usage:
  stake_validator_flow.py first  A_PORT A_DIR B_PORT B_DIR V V_KEY STATE
  stake_validator_flow.py second A_PORT A_DIR V V_KEY STATE SIGNER

Node A mines with V as its payout address; node B does not mine and is A's
peer. The first phase stakes through B, then registers, endorses and marks
the rewards paid through A, and writes the paid-through height to STATE.
The second phase runs after A restarted: the marks survived, and a stake
prepared by A and signed by SIGNER (the outside signer) is mined. Exits 0
when every answer is as expected, 1 with a message otherwise.
"""
import json
import sys

from node_rpc import Node, wait_for

COIN = 100_000_000


def height(node):
    return int(node.call("getblockcount"))


def balance_units(node, address):
    return round(node.call("getbalance", address)["balance_murn"] * COIN)


def first(a, b, v, v_key, state):
    # 1. A stake sent to the node that does not mine reaches the miner.
    wait_for("V's 62 coins on B", lambda: balance_units(b, v) >= 62 * COIN and height(b) >= height(a) - 1, 90.0)
    wait_for("B in step", lambda: height(b) == height(a), 60.0)
    before = height(b)
    answer = b.call("stake", v, "60", v_key)
    assert answer["staked_murn"] == 60.0 and answer["lockup_tier"] == 1, answer
    stake = wait_for("the stake on A", lambda: (lambda s: s if s["staked_murn"] == 60.0 else None)(
        a.call("getstake", v)))
    assert a.result_text("getstake", v).startswith('{"staked_murn":60.00000000,'), a.result_text("getstake", v)
    included = stake["unlock_height"] - 10080
    assert before < included <= height(a), (before, stake, height(a))
    info = a.call("getstakinginfo")
    assert info["staking_active"] is True, info
    assert [s["address"] for s in info["stakers"]] == [v], info
    refused = a.reply("unstake", v, "10", v_key)["error"]
    assert refused and refused["code"] == -32603 and (
        refused["message"].startswith("Stake cooldown in effect.") or
        refused["message"].startswith("Amount exceeds mature stake.")), refused

    # 2. Registration.
    reg = a.call("registervalidator", v, v_key)
    assert reg["status"] == "registered", reg
    key = reg["pubkey"]
    wait_for("the registration", lambda: a.call("getvalidatorinfo", key)["registered"])
    listed = a.result_text("getvalidators")
    assert ('{"pubkey":"%s","address":"%s",' % (key, v)) in listed and '"staked_murn":60.00}' in listed, listed
    assert a.call("registervalidator", v, v_key) == {"status": "already_registered", "pubkey": key}

    # 3. Endorsement of the block below the tip.
    endorsed = a.call("endorseblock", v, v_key)
    assert endorsed["status"] == "endorsed", endorsed
    h = endorsed["height"]
    record = {"pubkey": key, "address": v, "reward_paid": False}
    wait_for("the endorsement", lambda: record in a.call("getblockendorsements", str(h))["endorsements"])
    assert a.call("endorseblock", v, v_key, str(h)) == {"status": "already_endorsed", "height": h}

    # 4. Rewards marked paid through the tip.
    tip = height(a)
    marked = a.result_text("markvalidatorrewardspaid", str(tip))
    assert marked == '{"marked":true,"through_height":%d}' % tip, marked
    with open(state, "w") as f:
        json.dump({"tip": tip, "endorsed": h, "key": key}, f)


def second(a, v, v_key, state, signer_path):
    with open(state) as f:
        saved = json.load(f)
    h, key = saved["endorsed"], saved["key"]
    record = {"pubkey": key, "address": v, "reward_paid": True}
    wait_for("the restored marks", lambda: record in a.call("getblockendorsements", str(h))["endorsements"])
    history = a.call("getvalidatorhistory", v)
    assert history["paid_count"] == 1 and history["pending_count"] == 0, history

    # 5. A stake prepared by the node and signed outside it.
    sys.path.insert(0, signer_path)
    import outside_signer
    wait_for("V's 71 coins", lambda: balance_units(a, v) > 71 * COIN, 90.0)
    prepared = a.call("preparestake", v, "10")
    signed_hex, txid = outside_signer.sign_prepared(prepared, v_key)
    assert a.call("sendrawtransaction", signed_hex) == txid
    wait_for("the second stake", lambda: a.result_text("getstake", v).startswith('{"staked_murn":70.00000000,'))


def main(argv):
    try:
        if argv[1] == "first":
            first(Node(argv[2], argv[3]), Node(argv[4], argv[5]), argv[6], argv[7], argv[8])
        else:
            second(Node(argv[2], argv[3]), argv[4], argv[5], argv[6], argv[7])
    except AssertionError as e:
        print("stake_validator_flow:", e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
