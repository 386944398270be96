#!/usr/bin/env bash
# Two builds of rezireri on one CPU: does the new one lose anything where there is no second CPU
# to gain from? Extracts each archive with both, pinned to one CPU (taskset), the runs of the two
# interleaved so that a change in the machine's load reaches both alike, and prints the median
# wall time of each and the ratio new / old (above 1: the new build is slower).
#
#   bench/compare_builds.sh OLD_REZIRERI NEW_REZIRERI [RUNS] [ARCHIVE ...]
#
# RUNS (default 5) timed runs of each follow one warm-up run of each. Without archives it takes
# those that the other scripts of bench/ left in their folders under ${TMPDIR:-/tmp} (run them
# first): the ZIP archives of compare_extract.sh, the tar files of compare_tar.sh, the items of
# compare_legacy.sh, compare_ppmd.sh and compare_libmethods.sh. CPU (default 0) is the CPU used.
set -euo pipefail

[ $# -ge 2 ] || { sed -n '2,12p' "$0"; exit 2; }
old=$1
new=$2
runs=${3:-5}
shift 2
[ $# -gt 0 ] && shift
for t in "$old" "$new"; do
  [ -x "$t" ] || { echo "$t is not a program" >&2; exit 2; }
done

archives=("$@")
if [ ${#archives[@]} -eq 0 ]; then
  tmp=${TMPDIR:-/tmp}
  for a in "$tmp"/rezireri-bench/{small-files,large-deflated,usr-include,one-large}.zip \
    "$tmp"/rezireri-tar-bench/{many.tar.gz,large.tar.gz,many.tar.bz2,random.tar.gz} \
    "$tmp"/rezireri-legacy-bench/*.zip "$tmp"/rezireri-ppmd-bench/*.zip \
    "$tmp"/rezireri-libmethods-bench/*.zip; do
    [ -f "$a" ] && archives+=("$a")
  done
fi
[ ${#archives[@]} -gt 0 ] || { echo "no archive: run the other scripts of bench/ first" >&2; exit 2; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "on CPU ${CPU:-0} alone; median of $runs interleaved runs after one warm-up; ratio = new / old"
python3 - "$out" "$runs" "${CPU:-0}" "$old" "$new" "${archives[@]}" <<'PY'
import os, shutil, statistics, subprocess, sys, time
out, runs, cpu, old, new, archives = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], \
    sys.argv[5], sys.argv[6:]

def once(tool, archive):
    dest = os.path.join(out, "x")
    shutil.rmtree(dest, ignore_errors=True)
    t0 = time.perf_counter()
    subprocess.run(["taskset", "-c", cpu, tool, "x", "-q", "-o", "-d", dest, archive],
                   stdout=subprocess.DEVNULL, check=True)
    return (time.perf_counter() - t0) * 1000

print("%-28s %10s %10s %7s" % ("archive", "old ms", "new ms", "ratio"))
for a in archives:
    times = {old: [], new: []}
    for i in range(runs + 1):
        for tool in (old, new):
            ms = once(tool, a)
            if i > 0:
                times[tool].append(ms)
    o, n = statistics.median(times[old]), statistics.median(times[new])
    print("%-28s %10.1f %10.1f %7.2f" % (os.path.basename(a), o, n, n / o))
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
