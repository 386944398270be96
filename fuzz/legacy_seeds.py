#!/usr/bin/env python3
"""Writes seed folders for unshrink_fuzz, unreduce_fuzz and explode_fuzz from the shrunk, reduced
and imploded items of the corpus: the raw item data, behind the mode byte that the reduce and
explode targets read first (factor or flags, and the largest size to produce).

    fuzz/legacy_seeds.py CORPUS_DIR OUT_DIR
"""
import os
import sys

from seed_items import corpus_items

corpus, out = sys.argv[1], sys.argv[2]
for name in ("unshrink", "unreduce", "explode"):
    os.makedirs(os.path.join(out, name), exist_ok=True)

count = 0
for tag, info, data in corpus_items(corpus, range(1, 7)):
    m = info.compress_type
    if m == 1:
        target, mode = "unshrink", b""
    elif m <= 5:
        target, mode = "unreduce", bytes([0xFC | (m - 2)])
    else:
        flags = (1 if info.flag_bits & 2 else 0) | (2 if info.flag_bits & 4 else 0)
        target, mode = "explode", bytes([0xFC | flags])
    with open(os.path.join(out, target, tag), "wb") as s:
        s.write(mode + data[:65536])
    count += 1
print("%d seeds" % count)
