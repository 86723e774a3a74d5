#!/usr/bin/env python3
"""Reads the private key and address out of a node's miner.key.

usage: miner_key.py PATH/miner.key

miner.key is either three plain lines (private key hex, public key hex,
address) or one key blob under the passphrase set at the mining-identity
setup: salt (32 bytes), nonce (12), tag (16), ciphertext. The blob's key is
PBKDF2-HMAC-SHA256 of the passphrase and the salt, 300,000 rounds; the
ciphertext is ChaCha20 from block counter 1 with the 12-byte nonce, and the
tag is Poly1305 over the ciphertext alone, keyed with the first 32 bytes of
block 0 (not the AEAD construction). The passphrase is asked on the
terminal, or read as one line from standard input when that is not one.

Prints two shell assignments, for eval:
  KEY=<64 hex digits>
  FROM=<address>
Exit 1 on a wrong passphrase or a file that is not a miner.key.
"""
import getpass
import hashlib
import re
import struct
import sys

from cryptography.exceptions import InvalidSignature
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
from cryptography.hazmat.primitives.poly1305 import Poly1305

HEX64 = re.compile(r"[0-9a-fA-F]{64}")
ADDRESS = re.compile(r"[1-9A-HJ-NP-Za-km-z]{25,40}")
PLAIN_BYTES = set(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789\r\n ")
MAX_FILE_BYTES = 64 * 1024


def chacha20(key, nonce, counter, data):
    return Cipher(algorithms.ChaCha20(key, struct.pack("<I", counter) + nonce), mode=None).encryptor().update(data)


def decrypt(blob, passphrase):
    if len(blob) < 60:
        raise ValueError("too short for a key blob")
    salt, nonce, tag, data = blob[:32], blob[32:44], blob[44:60], blob[60:]
    key = hashlib.pbkdf2_hmac("sha256", passphrase.encode(), salt, 300000, 32)
    try:
        Poly1305.verify_tag(chacha20(key, nonce, 0, bytes(32)), data, tag)
    except InvalidSignature:
        raise ValueError("wrong passphrase or damaged miner.key")
    return chacha20(key, nonce, 1, data)


def read_passphrase():
    if sys.stdin.isatty():
        return getpass.getpass("miner.key passphrase: ")
    return sys.stdin.readline().rstrip("\r\n")


def main():
    if len(sys.argv) != 2:
        sys.stderr.write(__doc__)
        return 2
    with open(sys.argv[1], "rb") as f:
        content = f.read(MAX_FILE_BYTES + 1)
    if len(content) > MAX_FILE_BYTES:
        sys.stderr.write("not a miner.key: too large\n")
        return 1
    try:
        text = content if content and set(content) <= PLAIN_BYTES else decrypt(content, read_passphrase())
        lines = text.decode("ascii").splitlines()
    except (ValueError, UnicodeDecodeError) as e:
        sys.stderr.write("%s\n" % e)
        return 1
    if len(lines) < 3 or not HEX64.fullmatch(lines[0]) or not ADDRESS.fullmatch(lines[2].strip()):
        sys.stderr.write("not a miner.key\n")
        return 1
    sys.stdout.write("KEY=%s\nFROM=%s\n" % (lines[0].lower(), lines[2].strip()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
