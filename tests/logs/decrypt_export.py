#!/usr/bin/python3
"""Independent reader of an encrypted log export: Argon2id key, AES-256-GCM,
then gunzip. Writes the log lines to standard output.

usage: decrypt_export.py FILE PASSWORD_HEX
"""
import gzip
import sys

from argon2.low_level import Type, hash_secret_raw
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

data = open(sys.argv[1], "rb").read()
password = bytes.fromhex(sys.argv[2])
salt, nonce, body = data[:16], data[16:28], data[28:]
key = hash_secret_raw(password, salt, time_cost=2, memory_cost=19456, parallelism=1,
                      hash_len=32, type=Type.ID, version=19)
plain = AESGCM(key).decrypt(nonce, body, None)
sys.stdout.buffer.write(gzip.decompress(plain))
