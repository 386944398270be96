#!/usr/bin/env python3
"""Writes seed folders for bzip2_fuzz, lzma_fuzz and wavpack_fuzz: the bzip2 and LZMA items of
the corpus (their raw data behind the 3-byte uncompressed size the targets read first), streams
of several small blocks made here with python's bz2, and WavPack files packed here by the wavpack
encoder from generated WAV files (8 and 16 bits, mono and stereo).

    fuzz/libmethods_seeds.py CORPUS_DIR OUT_DIR
"""
import bz2
import math
import os
import struct
import subprocess
import sys
import tempfile

from seed_items import corpus_items

corpus, out = sys.argv[1], sys.argv[2]
for name in ("bzip2", "lzma", "wavpack"):
    os.makedirs(os.path.join(out, name), exist_ok=True)


def write(target, tag, data):
    with open(os.path.join(out, target, tag), "wb") as f:
        f.write(data)


def size3(n):
    return struct.pack("<I", min(n, 0xFFFFFF))[:3]


count = 0
for tag, info, data in corpus_items(corpus, (12, 14)):
    if info.compress_size <= 200000:
        write("bzip2" if info.compress_type == 12 else "lzma", tag, size3(info.file_size) + data)
        count += 1

# Several blocks of 100 kB: the block decoder has work to do.
words = b"archive mise a jour VELDO zip donnees fichier le de 42 \n".split(b" ")
text = b" ".join(words[(i * 7919) % len(words)] for i in range(60000))
for level, size in ((1, 250000), (1, 420000), (2, 300000)):
    plain = (text * (size // len(text) + 1))[:size]
    write("bzip2", "blocks-%d-%d" % (level, size), size3(size) + bz2.compress(plain, level))
    count += 1

with tempfile.TemporaryDirectory() as tmp:
    for bits, channels, frames in ((16, 2, 3000), (8, 1, 4001), (24, 1, 2000)):
        width = bits // 8
        samples = bytearray()
        for i in range(frames):
            for c in range(channels):
                v = int(math.sin(i * (0.02 + 0.01 * c)) * (2 ** (bits - 2)))
                samples += struct.pack("<i", v + (128 if bits == 8 else 0))[:width]
        fmt = struct.pack("<HHIIHH", 1, channels, 8000, 8000 * channels * width,
                          channels * width, bits)
        body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + \
            struct.pack("<I", len(samples)) + bytes(samples) + (b"\0" if len(samples) % 2 else b"")
        wav = os.path.join(tmp, "in.wav")
        wv = os.path.join(tmp, "out.wv")
        with open(wav, "wb") as f:
            f.write(b"RIFF" + struct.pack("<I", len(body)) + body)
        for opts in ([], ["-b3"]):
            if os.path.exists(wv):
                os.remove(wv)
            subprocess.run(["wavpack", "-q", "-y"] + opts + [wav, "-o", wv], check=True)
            write("wavpack", "wv-%d-%d%s" % (bits, channels, "-lossy" if opts else ""),
                  open(wv, "rb").read())
            count += 1
print("%d seeds" % count)
