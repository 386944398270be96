#!/usr/bin/env bash
# Extracts the same archives with rezireri, unzip, bsdtar and 7-Zip and prints the median wall
# time of each and the ratio rezireri / peer (above 1: rezireri is slower).
#
#   bench/compare_extract.sh [REZIRERI] [RUNS]
#
# REZIRERI defaults to the first of build/release/tools/rezireri, build/tools/rezireri that
# exists; RUNS (default 5) timed runs follow one warm-up run per tool and archive. The archives
# are generated once into $BENCH_DIR (default: a folder under ${TMPDIR:-/tmp}) with python3's
# zipfile: many small deflated files, a few large deflated files, the same large files stored,
# one deflated file of 200 MiB, and /usr/include (about ten thousand real headers in some hundred
# folders, deflated, with their own times and modes: the cost per item of creating files
# dominates there). Every run extracts into a fresh, empty folder; archives are read from the
# page cache.
#
# ARCHIVES (default: all five, "small-files large-deflated large-stored one-large usr-include")
# names the archives to time.
#
# REZ_EXTRACT_WORKERS=N in the environment has rezireri decode ZIP items on N workers (at most one
# per usable CPU; unset: one per usable CPU); 0 keeps every item on the calling thread.
#
# With STRACE=1 (and strace installed) the system calls that rezireri makes per item of the
# /usr/include archive are counted once as well.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
runs=${2:-5}
. "$here/bench/find_tool.sh"
find_rezireri "${1:-}"

sevenzip=""
for c in 7z 7zz; do command -v "$c" >/dev/null && { sevenzip=$c; break; }; done

work=${BENCH_DIR:-${TMPDIR:-/tmp}/rezireri-bench}
mkdir -p "$work"

# Deterministic data that compresses about as well as text (roughly 3:1 with Deflate).
python3 - "$work" <<'PY'
import os, random, sys, zipfile
work = sys.argv[1]
words = [bytes(random.Random(i).choice(b"etaoinshrdlucmfwyp") for _ in range(1 + i % 9))
         for i in range(4096)]

def text(size, seed):
    r = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += words[r.randrange(len(words))] + (b"\n" if r.random() < 0.08 else b" ")
    return bytes(out[:size])

def build(name, items, method):
    path = os.path.join(work, name)
    if os.path.exists(path):
        return
    with zipfile.ZipFile(path + ".part", "w", method, compresslevel=6) as z:
        for n, data in items:
            z.writestr(n, data)
    os.rename(path + ".part", path)

# One 4 MiB text, sliced and rotated: repeats that far apart are out of Deflate's reach.
base = text(4 << 20, 99)
twice = base + base
def piece(offset, size):
    offset %= len(base)
    return twice[offset:offset + size]
small = [("d%02d/f%04d.txt" % (i % 50, i), piece(i * 104729, 1024 + (i * 7919) % 7168))
         for i in range(3000)]
build("small-files.zip", small, zipfile.ZIP_DEFLATED)
large = [("large%d.txt" % i, (base[i * 1000003:] + base[:i * 1000003]) * 6) for i in range(3)]
build("large-deflated.zip", large, zipfile.ZIP_DEFLATED)
build("large-stored.zip", large, zipfile.ZIP_STORED)
# One item of 200 MiB: decoding and writing one large file.
one = b"".join(base[i * 7919:] + base[:i * 7919] for i in range(50))
build("one-large.zip", [("one-large.txt", one)], zipfile.ZIP_DEFLATED)

# /usr/include in a fixed order (folders sorted, each folder's entry before its files), regular
# files only: the links there point across the tree, which the peers would treat each its own way.
def build_tree(name, src):
    path = os.path.join(work, name)
    if os.path.exists(path) or not os.path.isdir(src):
        return
    top = os.path.dirname(src)
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for root, dirs, files in os.walk(src):
            dirs.sort()
            z.write(root, os.path.relpath(root, top) + "/")
            for f in sorted(files):
                p = os.path.join(root, f)
                if not os.path.islink(p) and os.path.isfile(p):
                    z.write(p, os.path.relpath(p, top))
    os.rename(path + ".part", path)

build_tree("usr-include.zip", "/usr/include")
PY

now_ns() { date +%s%N; }

# Median wall time in milliseconds of RUNS extractions; the output folder is emptied before each.
time_tool() {
  local name=$1 archive=$2 out=$work/out-$1
  local -a times=()
  for ((i = 0; i <= runs; i++)); do
    rm -rf "$out"; mkdir -p "$out"
    local t0 t1
    t0=$(now_ns)
    case $name in
      rezireri) "$tool" x -q -o -d "$out" "$archive" ;;
      unzip) unzip -q -o "$archive" -d "$out" ;;
      bsdtar) bsdtar -xf "$archive" -C "$out" ;;
      7z) "$sevenzip" x -y -bso0 -bsp0 -o"$out" "$archive" ;;
    esac
    t1=$(now_ns)
    [ "$i" -gt 0 ] && times+=($(( (t1 - t0) / 1000 )))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2; printf "%.1f", m/1000}'
}

peers=()
command -v unzip >/dev/null && peers+=(unzip)
command -v bsdtar >/dev/null && peers+=(bsdtar)
[ -n "$sevenzip" ] && peers+=(7z)

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "rezireri: $tool; median of $runs runs after one warm-up; ratio = rezireri / peer"
echo
header=$(printf '%-20s %12s' archive "rezireri ms")
for p in "${peers[@]}"; do header+=$(printf ' %12s %7s' "$p ms" ratio); done
echo "$header"

status=0
for a in ${ARCHIVES:-small-files large-deflated large-stored one-large usr-include}; do
  archive=$work/$a.zip
  [ -f "$archive" ] || continue
  ours=$(time_tool rezireri "$archive")
  # The peers must agree with what rezireri wrote, or the timing means nothing.
  if command -v unzip >/dev/null; then
    rm -rf "$work/check"; mkdir -p "$work/check"
    unzip -q -o "$archive" -d "$work/check"
    if ! diff -rq "$work/check" "$work/out-rezireri" >/dev/null; then
      echo "$a: rezireri's output differs from unzip's" >&2
      status=1
    fi
  fi
  row=$(printf '%-20s %12s' "$a.zip" "$ours")
  for p in "${peers[@]}"; do
    t=$(time_tool "$p" "$archive")
    row+=$(printf ' %12s %7s' "$t" "$(awk -v a="$ours" -v b="$t" 'BEGIN {printf "%.2f", a / b}')")
  done
  echo "$row"
done
if [ "${STRACE:-0}" = 1 ] && command -v strace >/dev/null && [ -f "$work/usr-include.zip" ]; then
  rm -rf "$work/out-strace"; mkdir -p "$work/out-strace"
  strace -c -f -o "$work/strace.txt" "$tool" x -q -o -d "$work/out-strace" "$work/usr-include.zip"
  items=$(unzip -Z1 "$work/usr-include.zip" | wc -l)
  calls=$(awk '$NF == "total" {print $4}' "$work/strace.txt")
  echo
  echo "usr-include.zip: $calls system calls for $items items," \
    "$(awk -v c="$calls" -v n="$items" 'BEGIN {printf "%.1f", c / n}') per item"
fi
rm -rf "$work"/out-* "$work/check" "$work/strace.txt"
exit $status
