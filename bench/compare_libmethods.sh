#!/usr/bin/env bash
# Extracts one 50 MB item per library-backed method with rezireri and with the peers that decode
# it, all in the same run, and prints the median wall time of each, the ratio rezireri / peer
# (above 1: rezireri is slower) and rezireri's peak resident memory:
#   bzip2 (made by 7-Zip):   7-Zip, unzip, bsdtar
#   runs, bzip2 again, 200 MB of long runs (blocks that decode to some 45 MB each): the same
#   LZMA (made by 7-Zip):    7-Zip, bsdtar (unzip has no LZMA)
#   WavPack (a 16-bit stereo WAV packed by wavpack, wrapped as method 97 here): no peer reads
#   such an item, so wvunpack on the same .wv file stands in.
#
#   bench/compare_libmethods.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default build) holds tools/rezireri. The files are made once into $BENCH_DIR
# (default: a folder under ${TMPDIR:-/tmp}). RUNS (default 5) timed runs follow one warm-up run
# per tool and item; every run extracts into a fresh folder and the output is compared with the
# original. "paired" is the ratio to the first peer with both extracting at the same time, one
# CPU each and then swapped (bench/timing.sh): what else the host does slows both alike. It
# leaves rezireri one CPU, so for bzip2 it compares the decoders without the block threads.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
runs=${2:-5}
tool=$build/tools/rezireri
[ -x "$tool" ] || { echo "no rezireri under $build" >&2; exit 2; }
sevenzip=""
for c in 7zz 7z; do command -v "$c" >/dev/null && { sevenzip=$c; break; }; done
[ -n "$sevenzip" ] || { echo "7-Zip missing" >&2; exit 2; }

work=${BENCH_DIR:-${TMPDIR:-/tmp}/rezireri-libmethods-bench}
mkdir -p "$work"
if [ ! -f "$work/wavpack.zip" ]; then
  python3 - "$work" <<'PY'
import math, os, struct, sys, zlib
work = sys.argv[1]
words = "archive mise à jour VELDO zip données fichier le de 42 update engine block stream\n".split(" ")
x, parts, size = 7, [], 0
while size < 50 * 1000 * 1000:
    x = (x * 1103515245 + 12345) & 0x7FFFFFFF
    w = words[(x >> 16) % len(words)] + " "
    parts.append(w)
    size += len(w.encode())
open(os.path.join(work, "text.txt"), "wb").write("".join(parts).encode()[:50 * 1000 * 1000])
frames = 50 * 1000 * 1000 // 4
samples = bytearray()
for i in range(frames):
    l = int(math.sin(i * 0.031) * 12000 + math.sin(i * 0.0007) * 8000)
    r = int(math.sin(i * 0.017) * 10000 + ((i * 7919) % 600) - 300)
    samples += struct.pack("<hh", l, r)
fmt = struct.pack("<HHIIHH", 1, 2, 44100, 44100 * 4, 4, 16)
body = b"WAVE" + b"fmt " + struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(samples)) + bytes(samples)
open(os.path.join(work, "audio.wav"), "wb").write(b"RIFF" + struct.pack("<I", len(body)) + body)
PY
  (cd "$work" && "$sevenzip" a -tzip -mm=BZip2 bzip2.zip text.txt >/dev/null &&
     "$sevenzip" a -tzip -mm=LZMA lzma.zip text.txt >/dev/null &&
     wavpack -q -y audio.wav -o audio.wv)
  # A method-97 item around the .wv bytes: the name audio.wav, its CRC and size.
  python3 - "$work" <<'PY'
import os, struct, sys, zlib
work = sys.argv[1]
wav = open(os.path.join(work, "audio.wav"), "rb").read()
wv = open(os.path.join(work, "audio.wv"), "rb").read()
crc, name = zlib.crc32(wav), b"audio.wav"
local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 97, 0x6000, 0x5A21, crc, len(wv), len(wav), len(name), 0)
central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 20, 20, 0, 97, 0x6000, 0x5A21, crc, len(wv),
                      len(wav), len(name), 0, 0, 0, 0, 0, 0)
data = local + name + wv
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central) + len(name), len(data), 0)
open(os.path.join(work, "wavpack.zip"), "wb").write(data + central + name + end)
PY
fi
# Long runs: each bzip2 block of them decodes to some 45 MB.
if [ ! -f "$work/runs.zip" ]; then
  python3 -c '
import sys
with open(sys.argv[1], "wb") as f:
    for i in range(5000):
        f.write(bytes([i % 7]) * 40000)
' "$work/runs.bin"
  (cd "$work" && "$sevenzip" a -tzip -mm=BZip2 runs.zip runs.bin >/dev/null)
fi

. "$here/bench/timing.sh"

extract() {
  local name=$1 archive=$2 out=$3
  case $name in
    rezireri) "$tool" x -q -o -d "$out" "$archive" ;;
    unzip) unzip -q -o "$archive" -d "$out" ;;
    bsdtar) bsdtar -xf "$archive" -C "$out" ;;
    7z) "$sevenzip" x -y -bso0 -bsp0 -o"$out" "$archive" ;;
    wvunpack) wvunpack -q -y "$work/audio.wv" -o "$out/audio.wav" ;;
  esac
}

peak_mb() {
  local out=$work/out-peak
  rm -rf "$out"; mkdir -p "$out"
  echo $(( $(/usr/bin/time -f %M "$tool" x -q -o -d "$out" "$1" 2>&1 >/dev/null | tail -1) / 1024 ))
}

echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg) before the runs"
echo "median of $runs runs after one warm-up, wall ms; ratio = rezireri / peer (below 1: faster)"
echo "paired: rezireri / the first peer with both running at once, one CPU each, swapped (median of $runs)"
echo
printf '%-8s %9s %8s  %s\n' item "rz ms" "rz peak" "peer ms (ratio)"
status=0
for item in bzip2 runs lzma wavpack; do
  archive=$work/$item.zip
  file=text.txt
  case $item in
    bzip2) peers="7z unzip bsdtar" ;;
    runs) peers="7z unzip bsdtar"; file=runs.bin ;;
    lzma) peers="7z bsdtar" ;;
    wavpack) peers="wvunpack"; file=audio.wav ;;
  esac
  ours=$(time_tool rezireri "$archive" "$file")
  [ "$ours" = fail ] && { echo "$item: rezireri's output differs from the original" >&2; status=1; continue; }
  line=""
  for p in $peers; do
    t=$(time_tool "$p" "$archive" "$file")
    if [ "$t" = fail ]; then
      line+="  $p: fail"
    else
      line+="  $p $t ($(awk -v a="$ours" -v b="$t" 'BEGIN {printf "%.2f", a / b}'))"
    fi
  done
  first=${peers%% *}
  line+="  paired with $first $(paired_ratio rezireri "$first" "$archive")"
  printf '%-8s %9s %6sMB %s\n' "$item" "$ours" "$(peak_mb "$archive")" "$line"
done
echo
echo "load after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$work"/out-*
exit $status
