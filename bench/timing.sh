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
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {m = (NR % 2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2; printf "%.1f", m/1000}'
}
