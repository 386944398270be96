# Builds a ZIP fixture for the rezireri tests from a manifest, with full control over stored
# names, methods and time stamps (which the zip command would take from the file system).
#   python3 mkzip.py OUT MANIFEST
# Each manifest line: method<TAB>stored name<TAB>file with the data ("-" for none). method is
# "stored" or "deflated". Every item gets the stamp 2021-03-04 05:06:08.
import sys
import zipfile

out, manifest = sys.argv[1], sys.argv[2]
methods = {"stored": zipfile.ZIP_STORED, "deflated": zipfile.ZIP_DEFLATED}
with zipfile.ZipFile(out, "w") as z, open(manifest, encoding="utf-8") as m:
    for line in m:
        method, name, path = line.rstrip("\n").split("\t")
        info = zipfile.ZipInfo(name, date_time=(2021, 3, 4, 5, 6, 8))
        info.compress_type = methods[method]
        info.external_attr = (0o40755 << 16) | 0x10 if name.endswith("/") else 0o100644 << 16
        data = b"" if path == "-" else open(path, "rb").read()
        z.writestr(info, data)
