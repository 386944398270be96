# Builds a ZIP fixture for the rezireri tests from a manifest, with full control over stored
# names, methods and time stamps (which the zip command would take from the file system).
#   python3 mkzip.py OUT MANIFEST
# Each manifest line: method<TAB>stored name<TAB>file with the data ("-" for none), and for an
# encrypted item two more fields: <TAB>password<TAB>wrong passwords. method is "stored" or
# "deflated". Every item gets the stamp 2021-03-04 05:06:08.
#
# Traditional encryption puts 12 header bytes before the data, and the last one decrypts to a
# check byte: a wrong password passes that check once in 256. The random bytes of the header are
# chosen here so that each listed wrong password does what the test needs: "+lucky" passes the
# check (and then fails to decode), "-wrong" fails it. The archive is the same on every run.
import random
import struct
import sys
import zipfile
import zlib

STAMP = (2021, 3, 4, 5, 6, 8)


def dos_stamp():
    y, mo, d, h, mi, s = STAMP
    return ((y - 1980) << 9) | (mo << 5) | d, (h << 11) | (mi << 5) | (s // 2)


def external_attr(name):
    return (0o40755 << 16) | 0x10 if name.endswith("/") else 0o100644 << 16


class Keys:
    def __init__(self, password):
        self.k = [0x12345678, 0x23456789, 0x34567890]
        for c in password.encode():
            self.update(c)

    @staticmethod
    def crc(value, byte):
        return zlib.crc32(bytes([byte]), value ^ 0xFFFFFFFF) ^ 0xFFFFFFFF

    def update(self, plain):
        k = self.k
        k[0] = self.crc(k[0], plain)
        k[1] = ((k[1] + (k[0] & 0xFF)) * 134775813 + 1) & 0xFFFFFFFF
        k[2] = self.crc(k[2], k[1] >> 24)

    def stream_byte(self):
        t = (self.k[2] | 2) & 0xFFFF
        return ((t * (t ^ 1)) >> 8) & 0xFF

    def encrypt(self, data):
        out = bytearray()
        for c in data:
            out.append(c ^ self.stream_byte())
            self.update(c)
        return bytes(out)

    def decrypt(self, data):
        out = bytearray()
        for c in data:
            p = c ^ self.stream_byte()
            self.update(p)
            out.append(p)
        return bytes(out)


def encryption_header(password, wrong, check):
    """The first 12 encrypted bytes for `password`, such that every "+name" of `wrong` decrypts
    its last byte to `check` and every "-name" does not."""
    for seed in range(1 << 16):
        plain = random.Random(seed).randbytes(11) + bytes([check])
        header = Keys(password).encrypt(plain)
        if all((Keys(w[1:]).decrypt(header)[11] == check) == (w[0] == "+") for w in wrong):
            return header
    raise SystemExit("no header fits " + ",".join(wrong))


def write_by_hand(out, entries):
    """Writes the archive without zipfile, which cannot encrypt."""
    date, time = dos_stamp()
    body, central = bytearray(), bytearray()
    for method, name, data, password, wrong in entries:
        raw_name = name.encode()
        crc = zlib.crc32(data)
        if method == "deflated":
            c = zlib.compressobj(6, zlib.DEFLATED, -15)
            packed, code = c.compress(data) + c.flush(), 8
        else:
            packed, code = data, 0
        flags = 0
        if password is not None:
            keys = Keys(password)
            header = encryption_header(password, wrong, crc >> 24)
            keys.encrypt(Keys(password).decrypt(header))  # the keys after the header
            packed = header + keys.encrypt(packed)
            flags = 1
        offset = len(body)
        fields = struct.pack("<HHHHHIII", 20, flags, code, time, date, crc, len(packed), len(data))
        body += b"PK\x03\x04" + fields + struct.pack("<HH", len(raw_name), 0) + raw_name + packed
        central += (b"PK\x01\x02" + struct.pack("<H", (3 << 8) | 20) + fields +
                    struct.pack("<HHHHHI", len(raw_name), 0, 0, 0, 0, external_attr(name)) +
                    struct.pack("<I", offset) + raw_name)
    end = struct.pack("<4sHHHHIIH", b"PK\x05\x06", 0, 0, len(entries), len(entries), len(central),
                      len(body), 0)
    with open(out, "wb") as f:
        f.write(body + central + end)


out, manifest = sys.argv[1], sys.argv[2]
entries = []
with open(manifest, encoding="utf-8") as m:
    for line in m:
        fields = line.rstrip("\n").split("\t")
        method, name, path = fields[:3]
        data = b"" if path == "-" else open(path, "rb").read()
        password = fields[3] if len(fields) > 3 else None
        wrong = [w for w in fields[4].split(",") if w] if len(fields) > 4 else []
        entries.append((method, name, data, password, wrong))

if any(e[3] is not None for e in entries):
    write_by_hand(out, entries)
else:
    methods = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED}
    with zipfile.ZipFile(out, "w") as z:
        for method, name, data, _, _ in entries:
            info = zipfile.ZipInfo(name, date_time=STAMP)
            info.compress_type = methods[method]
            info.external_attr = external_attr(name)
            z.writestr(info, data)
