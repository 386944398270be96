#!/usr/bin/env python3
"""Writes a seed folder for ppmd_fuzz: the method-98 items of the corpus and the published small
vectors (behind the byte that selects whole megabytes), and, when 7-Zip is at hand, items it makes
from short texts at several orders with restoration methods 0 and 1, each twice: with whole
megabytes and with a small heap that runs out at once. Freeze words are seeded by rewriting the
method nibble of those items.

    fuzz/ppmd_seeds.py CORPUS_DIR OUT_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

corpus, out = sys.argv[1], sys.argv[2]
os.makedirs(out, exist_ok=True)
seeds = []


def item_data(raw, info):
    n, e = int.from_bytes(raw[info.header_offset + 26:info.header_offset + 28], "little"), \
        int.from_bytes(raw[info.header_offset + 28:info.header_offset + 30], "little")
    start = info.header_offset + 30 + n + e
    return raw[start:start + info.compress_size]


for root, _, files in os.walk(corpus):
    for f in files:
        path = os.path.join(root, f)
        try:
            z = zipfile.ZipFile(path)
            infos = z.infolist()
        except Exception:
            continue
        raw = open(path, "rb").read()
        for info in infos:
            if info.compress_type == 98 and not info.flag_bits & 1 and info.compress_size < 70000:
                seeds.append(item_data(raw, info))

for hexa in ("f500ff00ff0000", "0100619d671700", "050067fb8354d73597490bc952143435ef0000",
             "031061037c120ce513ae562397a13e01ad00", "ff1f60fd4f896e2ac000"):
    seeds.append(bytes.fromhex(hexa))

seven = shutil.which("7zz") or shutil.which("7z")
if seven:
    words = ["archive", "model", "order", "context", "symbol", "escape", "update", "memory"]
    text = " ".join(words[(i * i + i // 3) % len(words)] + str(i % 97) for i in range(6000))
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "in.txt")
        open(src, "w").write(text)
        for order in (2, 3, 6, 16):
            for method in (0, 1):
                arc = os.path.join(tmp, "o%d%d.zip" % (order, method))
                subprocess.run([seven, "a", "-bso0", "-bsp0", "-tzip", "-mm=PPMd",
                                "-mo=%d" % order, "-mmem=1m", "-ma=%d" % method, arc, src],
                               check=True)
                raw = open(arc, "rb").read()
                for info in zipfile.ZipFile(arc).infolist():
                    if info.compress_type == 98:
                        seeds.append(item_data(raw, info))

count = 0
for data in seeds:
    word, stream = data[:2], data[2:]
    variants = [word + b"\x80" + stream, word + b"\x00" + stream,
                bytes([word[0], (word[1] & 0x0F) | 0x20]) + b"\x00" + stream]
    for v in variants:
        open(os.path.join(out, "seed%03d" % count), "wb").write(v)
        count += 1
print("%d seeds in %s" % (count, out))
