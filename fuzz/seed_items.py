"""Shared by the seed scripts: the raw data of the unencrypted ZIP items of a folder of
archives, as their archives' local headers place them."""
import os
import struct
import zipfile


def corpus_items(corpus, methods):
    """Yields (tag, info, data) for every unencrypted item whose method is in methods; the tag
    names the archive (relative to corpus, "/" as "_") and the item's index."""
    for root, _, files in os.walk(corpus):
        for f in files:
            path = os.path.join(root, f)
            try:
                infos = zipfile.ZipFile(path).infolist()
            except Exception:
                continue
            raw = open(path, "rb").read()
            for i, info in enumerate(infos):
                if info.compress_type not in methods or info.flag_bits & 1:
                    continue
                h = info.header_offset
                if raw[h:h + 4] != b"PK\x03\x04":
                    continue
                n, e = struct.unpack("<HH", raw[h + 26:h + 30])
                data = raw[h + 30 + n + e:h + 30 + n + e + info.compress_size]
                tag = "%s-%d" % (path[len(corpus):].strip("/").replace("/", "_"), i)
                yield tag, info, data
