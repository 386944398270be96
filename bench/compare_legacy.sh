#!/usr/bin/env bash
# Extracts one 20 MB text item per legacy method with rezireri and with the peers that decode
# that method (unzip: implode and deflate; 7-Zip: shrink, implode and deflate; neither decodes
# reduce), and prints the median wall time, the output rate, the ratio rezireri / fastest peer
# (above 1: rezireri is slower) and rezireri's peak resident memory. The deflated item of the
# same text gives Inflate's rate for the reduce goal (at least half of it).
#
#   bench/compare_legacy.sh [BUILD_DIR] [RUNS]
#
# BUILD_DIR (default build) holds tools/rezireri and bench/legacy_bench, which writes the
# archives once into $BENCH_DIR (default: a folder under ${TMPDIR:-/tmp}). RUNS (default 5)
# timed runs follow one warm-up run per tool and archive; every run extracts into a fresh folder.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
runs=${2:-5}
tool=$build/tools/rezireri
maker=$build/bench/legacy_bench
[ -x "$tool" ] && [ -x "$maker" ] || { echo "no rezireri or legacy_bench under $build" >&2; exit 2; }

sevenzip=""
for c in 7zz 7z; do command -v "$c" >/dev/null && { sevenzip=$c; break; }; done

work=${BENCH_DIR:-${TMPDIR:-/tmp}/rezireri-legacy-bench}
mkdir -p "$work"
[ -f "$work/text.txt" ] || "$maker" --archives "$work"

. "$here/bench/timing.sh"

extract() {
  local name=$1 archive=$2 out=$3
  case $name in
    rezireri) "$tool" x -q -o -d "$out" "$archive" ;;
    unzip) unzip -q -o "$archive" -d "$out" ;;
    7z) "$sevenzip" x -y -bso0 -bsp0 -o"$out" "$archive" ;;
  esac
}

peak_kb() {
  local out=$work/out-peak
  rm -rf "$out"; mkdir -p "$out"
  /usr/bin/time -f %M "$tool" x -q -o -d "$out" "$1" 2>&1 >/dev/null | tail -1
}

mb=$(awk -v s="$(stat -c %s "$work/text.txt")" 'BEGIN {printf "%.1f", s / 1048576}')
echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg); text: $mb MiB per item"
echo "median of $runs runs after one warm-up; rate in MiB/s of output; ratio = rezireri / fastest peer"
echo
printf '%-14s %10s %8s %10s %10s %10s %7s %9s\n' item "rz ms" "rz MiB/s" "unzip ms" "7z ms" "best peer" ratio "rz peak"
status=0
for item in shrink reduce1 reduce2 reduce3 reduce4 implode-4k2t implode-8k3t deflate; do
  archive=$work/$item.zip
  ours=$(time_tool rezireri "$archive" text.txt)
  [ "$ours" = fail ] && { echo "$item: rezireri's output differs from the text" >&2; status=1; continue; }
  uz=-; sz=-
  case $item in implode*|deflate) command -v unzip >/dev/null && uz=$(time_tool unzip "$archive" text.txt) ;; esac
  case $item in shrink|implode*|deflate) [ -n "$sevenzip" ] && sz=$(time_tool 7z "$archive" text.txt) ;; esac
  best=$(printf '%s\n%s\n' "$uz" "$sz" | grep -E '^[0-9.]+$' | sort -g | head -1 || true)
  ratio=-
  [ -n "$best" ] && ratio=$(awk -v a="$ours" -v b="$best" 'BEGIN {printf "%.2f", a / b}')
  rate=$(awk -v a="$ours" -v m="$mb" 'BEGIN {printf "%.0f", m / (a / 1000)}')
  printf '%-14s %10s %8s %10s %10s %10s %7s %7sMB\n' "$item" "$ours" "$rate" "$uz" "$sz" "${best:--}" "$ratio" \
    "$(( $(peak_kb "$archive") / 1024 ))"
done
rm -rf "$work"/out-*
exit $status
