#!/usr/bin/env python3
"""Writes seed folders for unshrink_fuzz, unreduce_fuzz and explode_fuzz from the shrunk, reduced
and imploded items of the corpus: the raw item data, behind the mode byte that the reduce and
explode targets read first (factor or flags, and the largest size to produce).

    fuzz/legacy_seeds.py CORPUS_DIR OUT_DIR
"""
import os
import struct
import sys
import zipfile

corpus, out = sys.argv[1], sys.argv[2]
for name in ("unshrink", "unreduce", "explode"):
    os.makedirs(os.path.join(out, name), exist_ok=True)

count = 0
for root, _, files in os.walk(corpus):
    for f in files:
        path = os.path.join(root, f)
        try:
            z = zipfile.ZipFile(path)
            infos = z.infolist()
        except Exception:
            continue
        raw = open(path, "rb").read()
        for i, info in enumerate(infos):
            m = info.compress_type
            if m < 1 or m > 6 or info.flag_bits & 1:
                continue
            h = info.header_offset
            if raw[h:h + 4] != b"PK\x03\x04":
                continue
            n, e = struct.unpack("<HH", raw[h + 26:h + 30])
            data = raw[h + 30 + n + e:h + 30 + n + e + info.compress_size]
            tag = "%s-%d" % (path[len(corpus):].strip("/").replace("/", "_"), i)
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
