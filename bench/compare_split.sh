#!/usr/bin/env bash
# Extracting a split set against extracting the same archive unsplit, and against 7-Zip on the
# same split set. Prints the median wall time of each and two ratios:
#   split/whole  rezireri on the split set / rezireri on the unsplit archive (target: <= 1.10)
#   split/7z     rezireri on the split set / 7-Zip on the split set          (target: <= 1.00)
#
#   bench/compare_split.sh [REZIRERI] [RUNS]
#
# REZIRERI defaults to the first of build/release/tools/rezireri, build/tools/rezireri that
# exists; RUNS (default 7). The archives are made once into $BENCH_DIR (default: a folder under
# ${TMPDIR:-/tmp}) with python3's zipfile, and zip -s cuts a copy of each into 1 MiB parts without
# recompressing, so both forms hold the same bytes. The runs of the three extractions are
# interleaved, so that a change in the machine's load reaches all of them alike; every run
# extracts into a fresh, empty folder, with the archives in the page cache. REZ_EXTRACT_WORKERS
# reaches rezireri as it is: =0 keeps every item on one thread, =2 decodes them side by side.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
runs=${2:-7}
. "$here/bench/find_tool.sh"
find_rezireri "${1:-}"
command -v zip >/dev/null || { echo "zip is needed to cut the sets" >&2; exit 2; }
sevenzip=""
for c in 7zz 7z; do command -v "$c" >/dev/null && { sevenzip=$c; break; }; done

work=${BENCH_DIR:-${TMPDIR:-/tmp}/rezireri-split-bench}
mkdir -p "$work"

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
PY

# Both forms are then rewritten with the same large writes: zip -s writes its parts in small
# pieces, and files written that way were measured to read about 15% slower from the page cache
# here, which would be charged to the split form instead of to the reader.
for a in small-files large-deflated large-stored; do
  [ -f "$work/whole-$a/$a.zip" ] && continue
  rm -rf "$work/cut-$a" "$work/split-$a" "$work/whole-$a"
  mkdir -p "$work/cut-$a" "$work/split-$a" "$work/whole-$a"
  zip -q -s 1m "$work/$a.zip" --out "$work/cut-$a/$a.zip"
  for f in "$work/cut-$a"/*; do
    dd if="$f" of="$work/split-$a/$(basename "$f")" bs=4M status=none
  done
  dd if="$work/$a.zip" of="$work/whole-$a/$a.zip" bs=4M status=none
  rm -rf "$work/cut-$a"
done

now_ns() { date +%s%N; }

# One extraction; prints its wall time in microseconds.
run_once() {
  local name=$1 archive=$2 out=$work/out-$1
  rm -rf "$out"; mkdir -p "$out"
  local t0 t1
  t0=$(now_ns)
  case $name in
    whole|split) "$tool" x -q -o -d "$out" "$archive" ;;
    7z) "$sevenzip" x -y -bso0 -bsp0 -o"$out" "$archive" ;;
  esac
  t1=$(now_ns)
  echo $(( (t1 - t0) / 1000 ))
}

median_ms() {
  sort -n | awk '{a[NR]=$1} END {m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2; printf "%.1f", m/1000}'
}

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "rezireri: $tool; median of $runs interleaved runs after one warm-up each"
echo
printf '%-20s %6s %10s %10s %10s %12s %9s\n' archive parts "whole ms" "split ms" "7z ms" split/whole split/7z

status=0
for a in small-files large-deflated large-stored; do
  whole=$work/whole-$a/$a.zip
  split=$work/split-$a/$a.zip
  parts=$(ls "$work/split-$a" | wc -l)
  tools=(whole split)
  [ -n "$sevenzip" ] && tools+=(7z)
  declare -A times=()
  for ((i = 0; i <= runs; i++)); do
    for t in "${tools[@]}"; do
      archive=$split
      [ "$t" = whole ] && archive=$whole
      us=$(run_once "$t" "$archive")
      [ "$i" -gt 0 ] && times[$t]+="$us "
    done
  done
  # Every extraction must have written the same files, or the timing means nothing.
  for t in split 7z; do
    [ -d "$work/out-$t" ] || continue
    if ! diff -rq "$work/out-whole" "$work/out-$t" >/dev/null; then
      echo "$a: the $t extraction differs from the unsplit one" >&2
      status=1
    fi
  done
  w=$(echo "${times[whole]}" | tr ' ' '\n' | grep . | median_ms)
  s=$(echo "${times[split]}" | tr ' ' '\n' | grep . | median_ms)
  z=-
  [ -n "$sevenzip" ] && z=$(echo "${times[7z]}" | tr ' ' '\n' | grep . | median_ms)
  rw=$(awk -v a="$s" -v b="$w" 'BEGIN {printf "%.2f", a / b}')
  rz=-
  [ "$z" != - ] && rz=$(awk -v a="$s" -v b="$z" 'BEGIN {printf "%.2f", a / b}')
  printf '%-20s %6s %10s %10s %10s %12s %9s\n' "$a.zip" "$parts" "$w" "$s" "$z" "$rw" "$rz"
  unset times
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$work"/out-*
exit $status
