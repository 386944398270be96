# Sourced by the bench scripts that take rezireri's path as their first argument.
#
# find_rezireri [PATH]
#   sets tool to PATH or, without one, to the first of build/release/tools/rezireri and
#   build/tools/rezireri below $here that is executable; exits with 2 when there is none.

find_rezireri() {
  tool=${1:-}
  if [ -z "$tool" ]; then
    local c
    for c in "$here/build/release/tools/rezireri" "$here/build/tools/rezireri"; do
      [ -x "$c" ] && { tool=$c; break; }
    done
  fi
  [ -n "$tool" ] && [ -x "$tool" ] || { echo "rezireri not found; give its path" >&2; exit 2; }
}
