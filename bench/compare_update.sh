#!/usr/bin/env bash
# The whole update (unpacked once into the staging folder, every file flushed to the disk, put in
# place by renames, cleaned up) against what the updater did before for the same archive: test
# every item, then extract them all, with nothing flushed. Prints the median wall time of each and
# their ratio (target: update / test+extract <= 1.00).
#
#   bench/compare_update.sh [BUILD] [RUNS]
#
# BUILD defaults to build/release; RUNS (default 3). The archive, about 200 MB of 2,000 files
# (text and incompressible bytes mixed, deflated), is made once into $BENCH_DIR (default: a
# folder under ${TMPDIR:-/tmp}) with python3's zipfile. The update runs under the headless driver
# with verifystart=0 (the archive holds no VELDO to watch), started in a fresh application folder
# each time; the runs of the two sides are interleaved, each after a sync so that neither pays
# for the other's writes, with the archive in the page cache.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build/release}
runs=${2:-3}
tool=$build/tools/rezireri
driver=$build/demo/DAVuzuvo7-auto
veldo=$build/demo/veldo-old
for f in "$tool" "$driver" "$veldo"; do
  [ -x "$f" ] || { echo "$f not found: build rezireri DAVuzuvo7-auto veldo-old" >&2; exit 2; }
done

work=${BENCH_DIR:-${TMPDIR:-/tmp}/rezireri-update-bench}
mkdir -p "$work"
archive=$work/MAJveldo7.zip

python3 - "$archive" <<'PY'
import os, random, sys, zipfile
path = sys.argv[1]
if not os.path.exists(path):
    words = [bytes(random.Random(i).choice(b"etaoinshrdlucmfwyp") for _ in range(1 + i % 9))
             for i in range(4096)]
    r = random.Random(7)
    with zipfile.ZipFile(path + ".part", "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
        for i in range(2000):
            noise = r.randbytes(80 * 1024)
            text = bytearray()
            while len(text) < 64 * 1024:
                text += words[r.randrange(len(words))] + b" "
            z.writestr("lib/part%04d.dat" % i, noise + bytes(text[:64 * 1024]))
    os.rename(path + ".part", path)
PY

now_ns() { date +%s%N; }
median() {
  sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'
}

before=() update=()
for ((i = 0; i <= runs; i++)); do
  # Before: the test pass, then the extraction of every item into the folder.
  rm -rf "$work/out"; mkdir -p "$work/out"; sync
  t0=$(now_ns)
  "$tool" t "$archive" >/dev/null
  "$tool" x -j -o -d "$work/out" "$archive" >/dev/null
  t1=$(now_ns)
  [ "$i" -gt 0 ] && before+=($(( (t1 - t0) / 1000 )))

  # Now: the whole update in an application folder.
  rm -rf "$work/app" "$work/out"; mkdir -p "$work/app"
  cp "$driver" "$work/app/"; cp "$veldo" "$work/app/VELDO"
  ln "$archive" "$work/app/MAJveldo7.zip"
  printf '[1]\n1=VELDO\n[2]\n2=MAJveldo7.zip\nverifystart=0\n' > "$work/app/majauto.ini"
  sync
  t0=$(now_ns)
  (cd "$work/app" && env -u DISPLAY QT_QPA_PLATFORM=offscreen ./DAVuzuvo7-auto --no-shortcut \
    --click-after 0 >"$work/update.log" 2>&1)
  t1=$(now_ns)
  grep -q "Mise à jour Terminée" "$work/update.log" || { cat "$work/update.log" >&2; exit 1; }
  [ "$(ls "$work/app"/part*.dat | wc -l)" -eq 2000 ] || { echo "update incomplete" >&2; exit 1; }
  [ "$i" -gt 0 ] && update+=($(( (t1 - t0) / 1000 )))
done
rm -rf "$work/app" "$work/out"

b=$(printf '%s\n' "${before[@]}" | median)
u=$(printf '%s\n' "${update[@]}" | median)
size=$(stat -c %s "$archive")
printf 'archive: %d MB, 2000 files\n' $((size / 1000000))
printf 'test + extract (before): %8.1f ms\n' "$(awk -v x="$b" 'BEGIN {print x / 1000}')"
printf 'whole update (now):      %8.1f ms\n' "$(awk -v x="$u" 'BEGIN {print x / 1000}')"
printf 'update / before:         %8.2f\n' "$(awk -v x="$u" -v y="$b" 'BEGIN {print x / y}')"
