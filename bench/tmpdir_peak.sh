#!/usr/bin/env bash
# The temporary-folder peak of rezireri l, t and x on a .tar.gz that holds SIZE bytes (default
# 2 GiB of one zero-filled entry): the largest file that the run holds open in the folder,
# sampled from /proc every 0.1 s (a file unlinked at once leaves the folder itself looking
# empty), and the wall time of each command.
#   bench/tmpdir_peak.sh [SIZE_BYTES]
set -euo pipefail
cd "$(dirname "$0")/.."
tool=${REZIRERI:-build/release/tools/rezireri}
size=${1:-2147483648}
work=$(mktemp -d "${TMPDIR:-/tmp}/tmpdir-peak.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/swap" "$work/out"

# One entry of SIZE zero bytes, streamed into gzip: the data never lands on the disk.
python3 - "$size" <<'PY' | gzip -1 > "$work/big.tar.gz"
import sys, tarfile, io
size = int(sys.argv[1])
class Zeros(io.RawIOBase):
    def __init__(self, n): self.left = n
    def readable(self): return True
    def readinto(self, b):
        n = min(len(b), self.left); b[:n] = bytes(n); self.left -= n; return n
info = tarfile.TarInfo("zeros.bin"); info.size = size
with tarfile.open(fileobj=sys.stdout.buffer, mode="w|") as t:
    t.addfile(info, io.BufferedReader(Zeros(size), 1 << 20))
PY
echo "archive: $(stat -c %s "$work/big.tar.gz") bytes, holding $size bytes"

for command in "l" "t" "x -o -d $work/out"; do
  start=$(date +%s.%N)
  TMPDIR="$work/swap" "$tool" $command "$work/big.tar.gz" >/dev/null 2>&1 &
  pid=$!
  peak=0
  while kill -0 "$pid" 2>/dev/null; do
    for fd in /proc/$pid/fd/*; do
      target=$(readlink "$fd" 2>/dev/null || true)
      case "$target" in
        "$work/swap/"*)
          used=$(stat -L -c '%b %B' "$fd" 2>/dev/null | awk '{printf "%d", $1 * $2}')
          [ -n "$used" ] && [ "$used" -gt "$peak" ] && peak=$used ;;
      esac
    done
    sleep 0.1
  done
  wait "$pid" || echo "($command exited with $?)"
  end=$(date +%s.%N)
  printf '%-4s peak in the temporary folder %6d MiB, %6.1f s\n' "${command%% *}" $((peak / 1048576)) \
    "$(echo "$end - $start" | bc)"
  rm -rf "$work/out"/*
done
