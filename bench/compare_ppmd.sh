#!/usr/bin/env bash
# Extracts 50 MB PPMd items (ZIP method 98, written by 7-Zip with its default PPMd settings: order
# 8, 16 MB, restart) with rezireri, 7-Zip and bsdtar, and prints the median wall time of each, the
# output rate and the ratio rezireri / peer (above 1: rezireri is slower), with the load average.
#
#   bench/compare_ppmd.sh [BUILD_DIR] [RUNS]
#
# Three texts: "varied" (words of a 5,000-word Zipf-like vocabulary: the model runs out of its
# 16 MB again and again), "plain" (a dozen words in random order: mostly one-symbol contexts, the
# fast path) and "headers" (real text: the first 50 MB of the C headers under /usr/include, in
# path order; what is installed decides the content, so compare ratios, not times, across
# machines; skipped when there are fewer). BUILD_DIR (default build) holds tools/rezireri; the
# texts and archives are made once in $BENCH_DIR (default: a folder under ${TMPDIR:-/tmp}). RUNS
# (default 5) timed runs follow one warm-up run per tool and archive; every run extracts into a
# fresh folder.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
runs=${2:-5}
tool=$build/tools/rezireri
[ -x "$tool" ] || { echo "no rezireri under $build" >&2; exit 2; }
sevenzip=""
for c in 7zz 7z; do command -v "$c" >/dev/null && { sevenzip=$c; break; }; done
[ -n "$sevenzip" ] || { echo "7-Zip (7zz or 7z) is needed to write the items" >&2; exit 2; }

work=${BENCH_DIR:-${TMPDIR:-/tmp}/rezireri-ppmd-bench}
mkdir -p "$work"
size=$((50 << 20))

make_text() {
  python3 - "$1" "$2" "$size" <<'PY'
import random, sys
kind, path, size = sys.argv[1], sys.argv[2], int(sys.argv[3])
r = random.Random(11)
if kind == "varied":
    words = ["".join(chr(97 + r.randrange(26)) for _ in range(2 + r.randrange(9))) for _ in range(5000)]
    pick = lambda: words[int(r.random() ** 3 * len(words))]
    tail = lambda: (".\n", ", ", " ")[min(2, r.randrange(100) // 5)]
else:
    words = ["archive", "mise", "jour", "VELDO", "zip", "fichier", "le", "de", "\n", "42"]
    pick = lambda: r.choice(words)
    tail = lambda: " "
out, n = [], 0
while n < size:
    s = pick() + tail()
    out.append(s)
    n += len(s)
open(path, "w").write("".join(out)[:size])
PY
}

# The headers in path order, cut at the size; false when there are not enough.
make_headers() {
  find /usr/include -type f -name '*.h' -print0 | sort -z | xargs -0 cat 2>/dev/null |
    head -c "$size" >"$1" || true
  [ "$(stat -c %s "$1")" -eq "$size" ]
}

kinds=()
for kind in varied plain headers; do
  mkdir -p "$work/$kind"
  if [ ! -f "$work/$kind.zip" ]; then
    if [ "$kind" = headers ]; then
      make_headers "$work/$kind/text.txt" || { echo "headers: under 50 MiB in /usr/include, skipped"; continue; }
    else
      make_text "$kind" "$work/$kind/text.txt"
    fi
    (cd "$work/$kind" && "$sevenzip" a -bso0 -bsp0 -tzip -mm=PPMd "$work/$kind.zip" text.txt)
  fi
  kinds+=("$kind")
done

extract() {
  case $1 in
    rezireri) "$tool" x -q -o -d "$3" "$2" ;;
    7z) "$sevenzip" x -y -bso0 -bsp0 -o"$3" "$2" ;;
    bsdtar) bsdtar -xf "$2" -C "$3" ;;
  esac
}

# Median wall time of each tool; its output must equal the text, or the time means nothing.
. "$here/bench/timing.sh"

echo "machine: $(nproc) CPUs, load $(cut -d' ' -f1-3 /proc/loadavg); 50 MiB of text per item"
echo "median of $runs runs after one warm-up; ratio = rezireri / peer"
echo "paired: rezireri / 7z with both running at once, one CPU each, swapped (median of $runs)"
echo
printf '%-8s %10s %9s %10s %7s %7s %10s %7s\n' text "rz ms" "rz MiB/s" "7z ms" ratio paired "bsdtar ms" ratio
status=0
for kind in "${kinds[@]}"; do
  ours=$(time_tool rezireri "$work/$kind.zip" text.txt "$work/$kind/text.txt")
  [ "$ours" = fail ] && { echo "$kind: rezireri's output differs from the text" >&2; status=1; continue; }
  sz=$(time_tool 7z "$work/$kind.zip" text.txt "$work/$kind/text.txt")
  bt=-
  command -v bsdtar >/dev/null && bt=$(time_tool bsdtar "$work/$kind.zip" text.txt "$work/$kind/text.txt")
  ratio() { case $1 in ''|-|fail) echo - ;; *) awk -v a="$ours" -v b="$1" 'BEGIN {printf "%.2f", a / b}' ;; esac; }
  rate=$(awk -v a="$ours" 'BEGIN {printf "%.0f", 50 / (a / 1000)}')
  paired=$(paired_ratio rezireri 7z "$work/$kind.zip")
  printf '%-8s %10s %9s %10s %7s %7s %10s %7s\n' "$kind" "$ours" "$rate" "$sz" "$(ratio "$sz")" "$paired" \
    "$bt" "$(ratio "$bt")"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$work"/out-*
exit $status
