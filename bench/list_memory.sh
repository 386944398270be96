#!/usr/bin/env bash
# Memory and time of listing an archive of many entries: `rezireri l` against `unzip -l` on the
# same archive. Prints, for each, the median of RUNS runs of the peak resident size (KiB, from
# /usr/bin/time -v) and of the wall time, then the resident bytes per entry of rezireri.
#
#   bench/list_memory.sh [REZIRERI] [RUNS] [ENTRIES]
#
# REZIRERI defaults to the first of build/release/tools/rezireri, build/tools/rezireri that
# exists; RUNS defaults to 3, ENTRIES to 1,000,000. Two archives are written once into $BENCH_DIR
# (default: a folder under ${TMPDIR:-/tmp}) by a small raw writer, both of stored entries of a
# few bytes with Zip64 end records (the count is above 65,535):
#   short  names of 13 characters in 100 folders and no extra field, as python's zipfile
#          writes them;
#   long   names of 26 characters in 1,000 folders and an extended timestamp subfield in each
#          central record, as Info-ZIP's zip writes them.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
runs=${2:-3}
entries=${3:-1000000}
. "$here/bench/find_tool.sh"
find_rezireri "${1:-}"
[ -x /usr/bin/time ] || { echo "/usr/bin/time (package time) is needed" >&2; exit 2; }
command -v unzip >/dev/null || { echo "unzip is needed as the peer" >&2; exit 2; }

work=${BENCH_DIR:-${TMPDIR:-/tmp}/rezireri-list-bench}
mkdir -p "$work"

make() {
[ -f "$1" ] || python3 - "$1" "$entries" "$2" <<'PY'
import struct, sys, zlib
path, count, style = sys.argv[1], int(sys.argv[2]), sys.argv[3]
stamp = 1700000000
ut = struct.pack("<HHBI", 0x5455, 5, 1, stamp) if style == "long" else b""
with open(path + ".part", "wb") as f:
    central = []
    offset = 0
    for i in range(count):
        if style == "long":
            name = ("src/module%03d/file%07d.txt" % (i % 1000, i)).encode()
        else:
            name = ("d%02d/%07d.txt" % (i % 100, i)).encode()
        data = b"%d\n" % i
        crc = zlib.crc32(data)
        local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 10, 0, 0, 0x6000, 0x5A21, crc,
                            len(data), len(data), len(name), 0)
        f.write(local + name + data)
        central.append(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 10, 0, 0,
                                   0x6000, 0x5A21, crc, len(data), len(data), len(name),
                                   len(ut), 0, 0, 0, 0o100644 << 16, offset) + name + ut)
        offset += len(local) + len(name) + len(data)
    cd = b"".join(central)
    f.write(cd)
    z64 = offset + len(cd)
    f.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, count, count, len(cd),
                        offset))
    f.write(struct.pack("<IIQI", 0x07064B50, 0, z64, 1))
    f.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF,
                        0xFFFFFFFF, 0))
import os
os.rename(path + ".part", path)
PY
}

# Peak resident KiB and wall seconds of one run, "kib seconds".
measure() {
  /usr/bin/time -f '%M %e' -o "$work/time.out" "$@" >/dev/null
  cat "$work/time.out"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

printf 'load average at the start: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-7s %-10s %12s %10s %16s\n' archive "" "peak KiB" "wall s" "bytes per entry"
for style in short long; do
  archive="$work/many-$style-$entries.zip"
  make "$archive" "$style"
  ours_kib=() ours_s=() peer_kib=() peer_s=()
  for ((r = 0; r < runs; r++)); do
    read -r k s < <(measure "$tool" l "$archive"); ours_kib+=("$k"); ours_s+=("$s")
    read -r k s < <(measure unzip -l "$archive"); peer_kib+=("$k"); peer_s+=("$s")
  done
  ok=$(printf '%s\n' "${ours_kib[@]}" | median)
  os=$(printf '%s\n' "${ours_s[@]}" | median)
  pk=$(printf '%s\n' "${peer_kib[@]}" | median)
  ps=$(printf '%s\n' "${peer_s[@]}" | median)
  per=$(awk -v k="$ok" -v n="$entries" 'BEGIN { printf "%.0f", k * 1024 / n }')
  printf '%-7s %-10s %12s %10s %16s\n' "$style" rezireri "$ok" "$os" "$per"
  printf '%-7s %-10s %12s %10s\n' "$style" "unzip -l" "$pk" "$ps"
done
printf 'load average at the end: %s\n' "$(cut -d' ' -f1-3 /proc/loadavg)"
