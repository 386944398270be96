# Sourced by the comparison scripts: wall-clock timing of repeated extractions.
#
# time_tool NAME ARCHIVE FILE [EXPECTED]
#   runs "extract NAME ARCHIVE OUT" (a function of the calling script) RUNS + 1 times, each into a
#   fresh OUT=$work/out-NAME, the first run as warm-up; prints the median wall time of the others
#   in milliseconds, or "fail" when OUT/FILE differs from EXPECTED (default $work/FILE; the time
#   then means nothing). Uses the caller's $work and $runs.

now_ns() { date +%s%N; }

time_tool() {
  local name=$1 archive=$2 file=$3 expected=${4:-$work/$3} out=$work/out-$1
  local -a times=()
  for ((i = 0; i <= runs; i++)); do
    rm -rf "$out"; mkdir -p "$out"
    local t0 t1
    t0=$(now_ns)
    extract "$name" "$archive" "$out" >/dev/null 2>&1 || true
    t1=$(now_ns)
    [ "$i" -gt 0 ] && times+=($(( (t1 - t0) / 1000 )))
  done
  if ! cmp -s "$out/$file" "$expected"; then
    echo "fail"
    return
  fi
  printf '%s\n' "${times[@]}" | median | awk '{printf "%.1f", $1 / 1000}'
}

# The median of the numbers on standard input, one per line.
median() {
  sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'
}


# paired_ratio NAME_A NAME_B ARCHIVE
#   runs the extractions of A and B at the same time, each on a CPU of its own, then again with
#   the CPUs swapped (the CPUs of a virtual machine need not be equally fast), RUNS times, and
#   prints the median of the ratios A / B of their wall times, each the geometric mean of one
#   such swapped pair. What else the machine does slows both alike, so on a shared machine this
#   ratio holds still where the medians of time_tool swing; it is taken with both CPUs busy,
#   which is not how a user runs one tool. "-" with fewer than two CPUs or without taskset.
paired_ratio() {
  local a=$1 b=$2 archive=$3
  [ "$(nproc)" -ge 2 ] && command -v taskset >/dev/null || { echo -; return; }
  local -a ratios=()
  for ((i = 0; i < runs; i++)); do
    local r0 r1
    r0=$(paired_once "$a" 0 "$b" 1 "$archive")
    r1=$(paired_once "$a" 1 "$b" 0 "$archive")
    ratios+=($(awk -v x="$r0" -v y="$r1" 'BEGIN {printf "%.4f", sqrt(x * y)}'))
  done
  printf '%s\n' "${ratios[@]}" | median | awk '{printf "%.2f", $1}'
}

# One run of A on CPU CA beside B on CPU CB; prints A's wall time over B's. Each side pins its
# own subshell, and the tool it starts inherits the CPU.
paired_once() {
  local a=$1 ca=$2 b=$3 cb=$4 archive=$5
  rm -rf "$work/out-pa" "$work/out-pb"
  mkdir -p "$work/out-pa" "$work/out-pb"
  ( taskset -cp "$ca" "$BASHPID" >/dev/null; t0=$(now_ns)
    extract "$a" "$archive" "$work/out-pa" >/dev/null 2>&1 || true
    echo $(( $(now_ns) - t0 )) >"$work/pa.ns" ) &
  ( taskset -cp "$cb" "$BASHPID" >/dev/null; t0=$(now_ns)
    extract "$b" "$archive" "$work/out-pb" >/dev/null 2>&1 || true
    echo $(( $(now_ns) - t0 )) >"$work/pb.ns" ) &
  wait
  awk -v x="$(cat "$work/pa.ns")" -v y="$(cat "$work/pb.ns")" 'BEGIN {printf "%.4f", x / y}'
  rm -rf "$work/out-pa" "$work/out-pb" "$work/pa.ns" "$work/pb.ns"
}
