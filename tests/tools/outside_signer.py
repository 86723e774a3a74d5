#!/usr/bin/env python3
"""A signer outside the node for prepared transactions, on stock primitives.

Given a prepared answer ("unsigned_tx_hex" and one "sighash_hex" per input)
and the paying key, it recomputes every digest from the transaction bytes,
refuses a digest that differs, signs each with ECDSA over secp256k1, puts
the signature in low-S form (or, for tests, in high-S form) and places the
unlocking script <len> <DER || 01> 21 <compressed public key> in each input.

As a module: sign_prepared(prepared, privkey_hex, high_s=False) answers
(signed_tx_hex, txid_hex). As a program:
  outside_signer.py PRIVKEY_HEX [--high-s] < prepared.json
reads the prepared object (or a whole JSON-RPC reply holding it) on standard
input and prints the signed transaction's hex and its id on one line.
"""
import hashlib
import json
import struct
import sys

from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.asymmetric import ec, utils
from cryptography.hazmat.primitives.serialization import Encoding, PublicFormat

# The group order of secp256k1.
N = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141


def hash256d(data):
    return hashlib.sha256(hashlib.sha256(data).digest()).digest()


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("transaction bytes end early")
        piece = self.data[self.at:self.at + n]
        self.at += n
        return piece

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]


def parse_tx(raw):
    """The transaction's byte form: version, one-byte input count, inputs
    (id, index, one-byte script length, script, sequence), one-byte output
    count, outputs (value, length as 1, 0xFD+2 or 0xFE+4 bytes, script),
    lock time; integers little-endian."""
    r = Reader(raw)
    tx = {"version": r.u32(), "inputs": [], "outputs": []}
    for _ in range(r.u8()):
        prev = r.take(32)
        index = r.u32()
        script = r.take(r.u8())
        tx["inputs"].append({"prev": prev, "index": index, "script": script, "sequence": r.u32()})
    for _ in range(r.u8()):
        value = r.u64()
        first = r.u8()
        length = r.u16() if first == 0xFD else r.u32() if first == 0xFE else first
        tx["outputs"].append({"value": value, "script": r.take(length)})
    tx["locktime"] = r.u32()
    return tx


def serialize_tx(tx):
    out = struct.pack("<I", tx["version"]) + bytes([len(tx["inputs"])])
    for i in tx["inputs"]:
        out += i["prev"] + struct.pack("<I", i["index"]) + bytes([len(i["script"])]) + i["script"]
        out += struct.pack("<I", i["sequence"])
    out += bytes([len(tx["outputs"])])
    for o in tx["outputs"]:
        n = len(o["script"])
        length = bytes([n]) if n < 0xFD else b"\xfd" + struct.pack("<H", n) if n <= 0xFFFF else \
            b"\xfe" + struct.pack("<I", n)
        out += struct.pack("<Q", o["value"]) + length + o["script"]
    return out + struct.pack("<I", tx["locktime"])


def sighash(tx, index, spent_script):
    """Hash256d of the signature preimage: lengths and counts as one byte
    (modulo 256), only the signed input carries the spent script, the
    signature type 1 as four bytes at the end."""
    pre = struct.pack("<I", tx["version"]) + bytes([len(tx["inputs"]) % 256])
    for n, i in enumerate(tx["inputs"]):
        pre += i["prev"] + struct.pack("<I", i["index"])
        pre += (bytes([len(spent_script) % 256]) + spent_script) if n == index else b"\x00"
        pre += struct.pack("<I", i["sequence"])
    pre += bytes([len(tx["outputs"]) % 256])
    for o in tx["outputs"]:
        pre += struct.pack("<Q", o["value"]) + bytes([len(o["script"]) % 256]) + o["script"]
    pre += struct.pack("<I", tx["locktime"]) + b"\x01\x00\x00\x00"
    return hash256d(pre)


def sign_digest(key, digest, high_s):
    der = key.sign(digest, ec.ECDSA(utils.Prehashed(hashes.SHA256())))
    r, s = utils.decode_dss_signature(der)
    low = min(s, N - s)
    return utils.encode_dss_signature(r, N - low if high_s else low)


def sign_prepared(prepared, privkey_hex, high_s=False):
    key = ec.derive_private_key(int(privkey_hex, 16), ec.SECP256K1())
    pubkey = key.public_key().public_bytes(Encoding.X962, PublicFormat.CompressedPoint)
    tx = parse_tx(bytes.fromhex(prepared["unsigned_tx_hex"]))
    inputs = prepared["inputs"]
    if len(inputs) != len(tx["inputs"]):
        raise ValueError("the prepared answer lists %d inputs, the transaction has %d" %
                         (len(inputs), len(tx["inputs"])))
    scripts = []
    for n, entry in enumerate(inputs):
        if entry["index"] != n:
            raise ValueError("input %d listed as %r" % (n, entry["index"]))
        spent = bytes.fromhex(entry["prev_script_hex"])
        digest = sighash(tx, n, spent)
        if digest.hex() != entry["sighash_hex"]:
            raise ValueError("input %d: digest %s, the node said %s" % (n, digest.hex(), entry["sighash_hex"]))
        sig = sign_digest(key, digest, high_s) + b"\x01"
        scripts.append(bytes([len(sig)]) + sig + b"\x21" + pubkey)
    for n, script in enumerate(scripts):
        tx["inputs"][n]["script"] = script
    signed = serialize_tx(tx)
    return signed.hex(), hash256d(signed).hex()


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    prepared = json.load(sys.stdin)
    if "result" in prepared:
        prepared = prepared["result"]
    try:
        signed_hex, txid = sign_prepared(prepared, argv[1], high_s="--high-s" in argv[2:])
    except ValueError as e:
        print("outside_signer: " + str(e), file=sys.stderr)
        return 1
    print(signed_hex, txid)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
