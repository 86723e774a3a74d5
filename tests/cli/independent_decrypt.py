#!/usr/bin/env python3
"""Decrypts a key blob with stock primitives, independently of the node.

usage: independent_decrypt.py FILE OFFSET PASSWORD

The blob starts OFFSET bytes into FILE: salt(32) nonce(12) tag(16) data.
key = PBKDF2-HMAC-SHA256(password, salt, 300000); ChaCha20 with the 16-byte
nonce "LE counter || nonce"; the one-time Poly1305 key is block 0, the data
uses blocks from 1; the tag is Poly1305 over the ciphertext alone. Prints the
plaintext as hex. Exit 1 when the tag does not verify, 2 when a stock
ChaCha20-Poly1305 AEAD accepts the blob (it must not).
"""
import hashlib
import struct
import sys

from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.poly1305 import Poly1305


def keystream_cipher(key, nonce, counter):
    return Cipher(algorithms.ChaCha20(key, struct.pack("<I", counter) + nonce), mode=None).decryptor()


def main():
    path, offset, password = sys.argv[1], int(sys.argv[2]), sys.argv[3].encode()
    with open(path, "rb") as f:
        blob = f.read()[offset:]
    salt, nonce, tag, data = blob[:32], blob[32:44], blob[44:60], blob[60:]
    key = hashlib.pbkdf2_hmac("sha256", password, salt, 300000, 32)
    one_time = keystream_cipher(key, nonce, 0).update(bytes(64))[:32]
    try:
        Poly1305.verify_tag(one_time, data, tag)
    except InvalidSignature:
        return 1
    try:
        ChaCha20Poly1305(key).decrypt(nonce, data + tag, None)
        return 2
    except InvalidTag:
        pass
    sys.stdout.write(keystream_cipher(key, nonce, 1).update(data).hex())
    return 0


if __name__ == "__main__":
    sys.exit(main())
