#!/usr/bin/env python3
"""Writes a seed folder for every fuzz target (fuzz/*.cpp) from a corpus of real archives.

    fuzz/seeds.py CORPUS_DIR OUT_DIR

Each target reads its own input layout (see the comment at the top of its source); the seeds are
the corpus cut to that layout. A target this script does not know gets every corpus file of up
to 256 KiB, so that a new target runs over real archives from its first day.
"""
import csv
import io
import os
import struct
import sys
import zipfile

MAX_SEED = 256 * 1024
# A split set needs images of 64 KiB and more.
MAX_SPAN_SEED = 1024 * 1024


def corpus_files(corpus):
    for root, _, files in os.walk(corpus):
        for f in sorted(files):
            if f.endswith((".tsv", ".md")):
                continue
            path = os.path.join(root, f)
            if os.path.getsize(path) <= MAX_SEED:
                yield path


def tag(corpus, path, extra=""):
    t = os.path.relpath(path, corpus).replace("/", "_")
    return t + ("-" + extra if extra else "")


def zip_items(path):
    """(info, raw item data) of every item whose local header is where the directory says."""
    try:
        with zipfile.ZipFile(path) as z:
            infos = z.infolist()
    except Exception:
        return
    raw = open(path, "rb").read()
    for info in infos:
        h = info.header_offset
        if raw[h:h + 4] != b"PK\x03\x04":
            continue
        n, e = struct.unpack("<HH", raw[h + 26:h + 30])
        start = h + 30 + n + e
        yield info, raw[start:start + info.compress_size]


def central_records(path):
    """(made-by, flags, name, extra) of every central directory record, read raw."""
    raw = open(path, "rb").read()
    at = raw.find(b"PK\x01\x02")
    while at >= 0 and at + 46 <= len(raw):
        made, _, flags = struct.unpack("<HHH", raw[at + 4:at + 10])
        n, e = struct.unpack("<HH", raw[at + 28:at + 32])
        yield made, flags, raw[at + 46:at + 46 + n], raw[at + 46 + n:at + 46 + n + e]
        at = raw.find(b"PK\x01\x02", at + 46)


def passwords(corpus):
    result = {}
    manifest = os.path.join(corpus, "MANIFEST.tsv")
    if os.path.exists(manifest):
        with open(manifest, newline="") as f:
            for row in csv.DictReader(f, delimiter="\t"):
                if row.get("password"):
                    result[os.path.join(corpus, row["file"])] = row["password"].encode()
    return result


def split_sets(corpus):
    """The images of every split set: [name.z01, ..., name.zip]."""
    for root, _, files in os.walk(corpus):
        for f in files:
            if not f.lower().endswith(".z01"):
                continue
            stem = os.path.join(root, f[:-4])
            images = []
            n = 1
            while os.path.exists("%s.z%02d" % (stem, n)):
                images.append("%s.z%02d" % (stem, n))
                n += 1
            last = stem + ".zip"
            if os.path.exists(last):
                yield images + [last]


def small_split_sets():
    """Split sets of a few hundred bytes, cut from small archives at chosen places, in the
    layout of span_fuzz. Real sets have images of 64 KiB at least, far too slow to fuzz."""
    for methods, cuts in (((0, 0), (40,)), ((8, 0, 8), (60, 150)), ((0, 8), (30, 90, 200))):
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w") as z:
            for i, m in enumerate(methods):
                z.writestr(zipfile.ZipInfo("f%d.txt" % i), b"split %d " % i * (5 + 9 * i), m)
        # A split set begins with its marker, in front of the first local header.
        raw = b"PK\x07\x08" + buf.getvalue()
        eocd = raw.rfind(b"PK\x05\x06")
        count, cd_size, cd_offset = struct.unpack("<HII", raw[eocd + 10:eocd + 20])
        cd_offset += 4
        # The directory and the end record stay whole in the last image.
        cuts = [c for c in cuts if c < cd_offset]
        starts = [0] + cuts

        def place(offset):
            disk = max(i for i, s in enumerate(starts) if s <= offset)
            return disk, offset - starts[disk]

        cd = bytearray(raw[cd_offset:cd_offset + cd_size])
        at = 0
        while at + 46 <= len(cd):
            n, e, c = struct.unpack("<HHH", cd[at + 28:at + 34])
            disk, rel = place(struct.unpack("<I", cd[at + 42:at + 46])[0] + 4)
            cd[at + 34:at + 36] = struct.pack("<H", disk)
            cd[at + 42:at + 46] = struct.pack("<I", rel)
            at += 46 + n + e + c
        last = len(starts) - 1
        cd_disk, cd_rel = place(cd_offset)
        end = bytearray(raw[eocd:])
        end[4:8] = struct.pack("<HH", last, cd_disk)
        end[16:20] = struct.pack("<I", cd_rel)
        images = [raw[a:b] for a, b in zip(starts, cuts + [cd_offset])]
        images[-1] += bytes(cd) + bytes(end)
        data = bytes([len(images) - 1])
        for p in images[:-1]:
            data += struct.pack("<I", len(p))[:3] + p
        yield data + images[-1]


def seeds(corpus, target, out):
    written = 0

    def put(name, data):
        nonlocal written
        with open(os.path.join(out, name[:200]), "wb") as s:
            s.write(data)
        written += 1

    if target == "inflate_fuzz":
        for path in corpus_files(corpus):
            for i, (info, data) in enumerate(zip_items(path)):
                if info.compress_type in (8, 9) and not info.flag_bits & 1:
                    put(tag(corpus, path, str(i)), bytes([info.compress_type - 8]) + data[:65536])
    elif target in ("unshrink_fuzz", "unreduce_fuzz", "explode_fuzz"):
        # The reduce and explode targets read a mode byte first: the factor or the tree flags,
        # and the largest size to produce.
        for path in corpus_files(corpus):
            for i, (info, data) in enumerate(zip_items(path)):
                m = info.compress_type
                if info.flag_bits & 1:
                    continue
                if m == 1 and target == "unshrink_fuzz":
                    put(tag(corpus, path, str(i)), data[:65536])
                elif 2 <= m <= 5 and target == "unreduce_fuzz":
                    put(tag(corpus, path, str(i)), bytes([0xFC | (m - 2)]) + data[:65536])
                elif m == 6 and target == "explode_fuzz":
                    flags = (1 if info.flag_bits & 2 else 0) | (2 if info.flag_bits & 4 else 0)
                    put(tag(corpus, path, str(i)), bytes([0xFC | flags]) + data[:65536])
    elif target == "decrypt_fuzz":
        # Password length - 1, the password, the check byte (the high byte of the CRC-32, or of
        # the time when the sizes follow the data), then the encrypted item.
        for path, pw in passwords(corpus).items():
            if len(pw) > 32 or not os.path.exists(path):
                continue
            for i, (info, data) in enumerate(zip_items(path)):
                if not info.flag_bits & 1 or len(data) < 12:
                    continue
                if info.flag_bits & 8:
                    check = (info.date_time[3] << 11 | info.date_time[4] << 5
                             | info.date_time[5] // 2) >> 8
                else:
                    check = info.CRC >> 24
                put(tag(corpus, path, str(i)),
                    bytes([len(pw) - 1]) + pw + bytes([check & 0xFF]) + data[:65536])
    elif target == "names_fuzz":
        # Mode (the UTF-8 flag and the host system), where the name ends, name and extra field.
        for path in corpus_files(corpus):
            for i, (made, flags, name, extra) in enumerate(central_records(path)):
                if len(name) > 255 or i > 20:
                    continue
                mode = (1 if flags & 0x800 else 0) | ((made >> 8) & 0x7F) << 1
                put(tag(corpus, path, str(i)), bytes([mode & 0xFF, len(name)]) + name + extra)
    elif target == "span_fuzz":
        # The number of images before the last, each with its 24-bit length, then the last.
        for n, data in enumerate(small_split_sets()):
            put("small-split-%d" % n, data)
        for images in split_sets(corpus):
            before = images[:-1]
            if not 1 <= len(before) <= 3:
                continue
            parts = [open(p, "rb").read() for p in images]
            data = bytes([len(before)])
            for p in parts[:-1]:
                data += struct.pack("<I", len(p))[:3] + p
            data += parts[-1]
            if len(data) <= MAX_SPAN_SEED:
                put(tag(corpus, images[-1]), data)
    else:
        for path in corpus_files(corpus):
            put(tag(corpus, path), open(path, "rb").read()[:MAX_SEED])
    return written


def main():
    corpus, out = sys.argv[1], sys.argv[2]
    here = os.path.dirname(os.path.abspath(__file__))
    for f in sorted(os.listdir(here)):
        if not f.endswith(".cpp"):
            continue
        target = f[:-4]
        folder = os.path.join(out, target)
        os.makedirs(folder, exist_ok=True)
        n = seeds(corpus, target, folder) if os.path.isdir(corpus) else 0
        print("%s: %d seeds" % (target, n))


main()
