#!/usr/bin/env bash
# Extracts the same compressed tar files with rezireri (its tar view on), bsdtar and GNU tar and
# prints the median wall time of each, the ratio rezireri / peer (below 1: rezireri is faster),
# the median user + system CPU time (ms) and the peak resident memory of each program.
#
#   bench/compare_tar.sh [REZIRERI] [RUNS]
#
# REZIRERI defaults to build/release/tools/rezireri or build/tools/rezireri; RUNS (default 5)
# timed runs follow one warm-up run per tool and archive. The archives are generated once into
# $BENCH_DIR (default: a folder under ${TMPDIR:-/tmp}): many files of 4 to 28 KiB and one large
# file, about 370 MB of half text, half base64 (gzip -6 makes 200 MB of it), as .tar.gz, and the
# many files as .tar.bz2. Every run extracts into a fresh, empty folder; archives are read from
# the page cache. rezireri keeps the decoded tar in at most 8 MiB of pages, the rest in its swap
# file: its peak memory shows that the pages stay bounded whatever the size. random.tar.gz holds
# 300 MB of random bytes. ARCHIVES (default: all four) names the archives to time, for example
# ARCHIVES="random.tar.gz".
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
runs=${2:-5}
. "$here/bench/find_tool.sh"
find_rezireri "${1:-}"
command -v bsdtar >/dev/null || { echo "bsdtar is needed" >&2; exit 2; }

work=${BENCH_DIR:-${TMPDIR:-/tmp}/rezireri-tar-bench}
mkdir -p "$work"

python3 - "$work" <<'PY'
import base64, os, random, subprocess, sys
work = sys.argv[1]
words = [bytes(random.Random(i).choice(b"etaoinshrdlucmfwyp") for _ in range(1 + i % 9))
         for i in range(4096)]

def text(size, seed):
    r = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += words[r.randrange(len(words))] + (b"\n" if r.random() < 0.08 else b" ")
    return bytes(out[:size])

# One 4 MiB text, sliced at random places: repeats that far apart are out of Deflate's reach.
base = text(4 << 20, 99)
twice = base + base

def chunk(r, size):
    # Half text (about 3:1 with Deflate), half base64 of random bytes (about 4:3).
    half = size // 2
    at = r.randrange(len(base))
    return twice[at:at + half] + base64.b64encode(r.randbytes(size))[:size - half]

def tree(name, files):
    top = os.path.join(work, name)
    if os.path.isdir(top):
        return
    os.makedirs(top + ".part")
    for rel, size, seed in files:
        path = os.path.join(top + ".part", rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        r = random.Random(seed)
        with open(path, "wb") as f:
            left = size
            while left > 0:
                n = min(left, 1 << 20)
                f.write(chunk(r, n))
                left -= n
    os.rename(top + ".part", top)

total = 370 << 20
many, size, i = [], 0, 0
while size < total:
    s = 4096 + (i * 7919) % (24 << 10)
    many.append(("many/d%03d/f%05d.txt" % (i % 200, i), s, i))
    size += s
    i += 1
tree("many", many)
tree("large", [("large/large.bin", total, 7)])

# 300 MB that no compressor shrinks: gzip stores it in stored blocks, so reading and writing
# are all the work there is.
top = os.path.join(work, "random")
if not os.path.isdir(top):
    os.makedirs(os.path.join(top + ".part", "random"))
    r = random.Random(5)
    with open(os.path.join(top + ".part", "random", "random.bin"), "wb") as f:
        for _ in range(300):
            f.write(r.randbytes(1 << 20))
    os.rename(top + ".part", top)

def pack(src, archive, flag):
    path = os.path.join(work, archive)
    if not os.path.exists(path):
        subprocess.run(["tar", "-c" + flag + "f", path + ".part", "-C", os.path.join(work, src),
                        src], check=True)
        os.rename(path + ".part", path)

pack("many", "many.tar.gz", "z")
pack("large", "large.tar.gz", "z")
pack("many", "many.tar.bz2", "j")
pack("random", "random.tar.gz", "z")
PY

# "median-ms peak-KiB median-user-ms median-system-ms" of RUNS runs of one command, each in a
# fresh output folder. CPU times hold up better than wall times on a loaded machine.
measure() {
  local out=$1; shift
  python3 - "$out" "$runs" "$@" <<'PY'
import os, shutil, statistics, subprocess, sys, time
out, runs, cmd = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
times, user, system, peak = [], [], [], 0
for i in range(runs + 1):
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    t0 = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(p.pid, 0)
    t1 = time.perf_counter()
    if status != 0:
        sys.exit("%s failed" % cmd[0])
    if i > 0:
        times.append((t1 - t0) * 1000)
        user.append(usage.ru_utime * 1000)
        system.append(usage.ru_stime * 1000)
        peak = max(peak, usage.ru_maxrss)
print("%.0f %d %.0f %.0f" % (statistics.median(times), peak, statistics.median(user),
                             statistics.median(system)))
PY
}

echo "machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "rezireri: $tool; median of $runs runs after one warm-up; ratio = rezireri / peer"
echo
printf '%-14s %9s %9s %11s | %-10s %9s %9s %11s %6s\n' archive "ours ms" "ours KiB" \
  "user+sys" peer "peer ms" "peer KiB" "user+sys" ratio
status=0
for spec in "many.tar.gz:bsdtar:tar -xzf" "large.tar.gz:bsdtar:tar -xzf" "many.tar.bz2:tar -xjf" \
  "random.tar.gz:bsdtar:tar -xzf"; do
  archive=${spec%%:*}
  [ -n "${ARCHIVES:-}" ] && [[ " $ARCHIVES " != *" $archive "* ]] && continue
  peers=${spec#*:}
  a=$work/$archive
  read -r ours oursKiB oursUser oursSys < <(measure "$work/out-ours" "$tool" x -q -o -d "$work/out-ours" "$a")
  # The peers must agree with what rezireri wrote, or the timing means nothing.
  rm -rf "$work/check"; mkdir -p "$work/check"
  bsdtar -xf "$a" -C "$work/check"
  if ! diff -rq "$work/check" "$work/out-ours" >/dev/null; then
    echo "$archive: rezireri's output differs from bsdtar's" >&2
    status=1
  fi
  IFS=: read -ra list <<<"$peers"
  for peer in "${list[@]}"; do
    case $peer in
      bsdtar) cmd=(bsdtar -xf "$a" -C "$work/out-peer") ;;
      "tar -xzf") cmd=(tar -xzf "$a" -C "$work/out-peer") ;;
      "tar -xjf") cmd=(tar -xjf "$a" -C "$work/out-peer") ;;
    esac
    read -r theirs theirsKiB theirsUser theirsSys < <(measure "$work/out-peer" "${cmd[@]}")
    printf '%-14s %9s %9s %11s | %-10s %9s %9s %11s %6s\n' "$archive" "$ours" "$oursKiB" \
      "$oursUser+$oursSys" "$peer" "$theirs" "$theirsKiB" "$theirsUser+$theirsSys" \
      "$(awk -v a="$ours" -v b="$theirs" 'BEGIN {printf "%.2f", a / b}')"
  done
done
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
rm -rf "$work"/out-* "$work/check"
exit $status
