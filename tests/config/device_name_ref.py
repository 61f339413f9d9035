#!/usr/bin/env python3
"""Reference device names, written independently of the C++ code.

Prints "<seed> <name>" for each seed given on the command line. The ChaCha
block comes from the `cryptography` package (20 rounds, checked there) when
asked with --chacha20 KEYHEX TAILHEX ..., printing each first block in hex.
"""
import struct
import sys

M64 = (1 << 64) - 1
ADJ = ("brave calm clever cool cozy curious daring eager fancy fierce gentle glad happy hardy hasty jolly keen kind "
       "lively lucky merry mighty noble plucky proud quick quiet rapid ready rusty sharp shy silly sleek smart snappy "
       "sneaky spicy steady stout sturdy subtle sunny super swift tidy tough tricky vivid wacky warm wild wise witty "
       "zany zen bold brisk crisp deft fresh grand neat peppy").split()
COL = ("amber aqua azure beige black blue brass bronze brown coral cream crimson cyan ebony emerald fawn flame gold "
       "gray green indigo ivory jade lemon lilac lime mauve mint navy ochre olive onyx opal peach pearl pink plum red "
       "rose ruby rust sage sand silver slate smoke steel stone tan teal topaz umber violet wheat white wine amber "
       "blush cedar chalk cloud dusk frost honey").split()
ANI = ("alpaca badger bear bison bunny camel cat cobra crane crow deer dingo dog dove duck eagle eel elk falcon ferret "
       "finch fox frog gecko goat goose guppy hawk heron horse husky ibis iguana impala jackal jay koala lark lemur "
       "lion llama lynx macaw mink moose moth newt okapi otter owl panda parrot puma quail raven robin salmon seal "
       "shark sloth snail snake sparrow swan").split()
assert len(ADJ) == len(COL) == len(ANI) == 64


def rotl(v, n):
    return ((v << n) | (v >> (32 - n))) & 0xFFFFFFFF


def block(key_words, rounds):
    state = list(struct.unpack("<4I", b"expand 32-byte k")) + list(key_words) + [0, 0, 0, 0]
    x = state[:]

    def qr(a, b, c, d):
        x[a] = (x[a] + x[b]) & 0xFFFFFFFF; x[d] = rotl(x[d] ^ x[a], 16)
        x[c] = (x[c] + x[d]) & 0xFFFFFFFF; x[b] = rotl(x[b] ^ x[c], 12)
        x[a] = (x[a] + x[b]) & 0xFFFFFFFF; x[d] = rotl(x[d] ^ x[a], 8)
        x[c] = (x[c] + x[d]) & 0xFFFFFFFF; x[b] = rotl(x[b] ^ x[c], 7)

    for _ in range(rounds // 2):
        qr(0, 4, 8, 12); qr(1, 5, 9, 13); qr(2, 6, 10, 14); qr(3, 7, 11, 15)
        qr(0, 5, 10, 15); qr(1, 6, 11, 12); qr(2, 7, 8, 13); qr(3, 4, 9, 14)
    return [(a + b) & 0xFFFFFFFF for a, b in zip(x, state)]


def name(seed):
    state = seed
    key = []
    for _ in range(8):
        state = (state * 0x5851F42D4C957F2D + 0xA17654E46FBE17F3) & M64
        xorshifted = (((state >> 18) ^ state) >> 27) & 0xFFFFFFFF
        rot = state >> 59
        key.append(((xorshifted >> rot) | (xorshifted << ((32 - rot) & 31))) & 0xFFFFFFFF)
    out = block(key, 12)
    return "-".join((ADJ[out[0] >> 26], COL[out[1] >> 26], ANI[out[2] >> 26]))


if __name__ == "__main__":
    if sys.argv[1] == "--chacha20":
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms
        args = sys.argv[2:]
        for key, tail in zip(args[0::2], args[1::2]):
            enc = Cipher(algorithms.ChaCha20(bytes.fromhex(key), bytes.fromhex(tail)), None).encryptor()
            print(enc.update(bytes(64)).hex())
    else:
        for s in sys.argv[1:]:
            print(s, name(int(s)))
