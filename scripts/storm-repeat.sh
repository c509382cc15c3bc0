#!/usr/bin/env bash
# The storm test again and again, by hand: N runs, P at a time, each with its own X
# server (the test starts one). Usage:
#   scripts/storm-repeat.sh [N=1000] [P=8]
# BIN names the test program (build/tests/program_device_storm by default; point it at
# a build of its own if you go on building while it runs). OUT is the folder for the
# results (storm-run/): results.txt has one line a run (pass or FAIL, exit code, time,
# the machine's load at its start, the test's summary line); a failing run's whole
# output stays as fail-I.txt. A run still going after LIMIT seconds (500) gets its
# program's stacks added to its output (gdb), and is then ended by its process group.
set -uo pipefail
cd "$(dirname "$0")/.."
N=${1:-1000}; P=${2:-8}
export BIN=${BIN:-$PWD/build/tests/program_device_storm} LIMIT=${LIMIT:-500}
OUT=${OUT:-$PWD/storm-run}
[ -x "$BIN" ] || { echo "storm-repeat: no test program at $BIN" >&2; exit 1; }
mkdir -p "$OUT" && cd "$OUT" || exit 1
one() {
  local i=$1 log=log-$1.txt start load pid rc took line c
  start=$(date +%s); load=$(cut -d' ' -f1 /proc/loadavg)
  setsid "$BIN" > "$log" 2>&1 &
  pid=$!
  while kill -0 "$pid" 2>/dev/null; do
    if [ $(( $(date +%s) - start )) -ge "$LIMIT" ]; then
      for c in $(ps -o pid= --ppid "$pid"); do
        [ "$(cat /proc/"$c"/comm 2>/dev/null)" = main ] || continue
        echo "=== storm-repeat: over $LIMIT s; the stacks of $c" >> "$log"
        timeout -k 5 90 gdb -p "$c" -batch -iex "set debuginfod enabled off" -ex "thread apply all bt" >> "$log" 2>&1
      done
      kill -KILL -- -"$pid" 2>/dev/null
      break
    fi
    sleep 2
  done
  wait "$pid"; rc=$?
  took=$(( $(date +%s) - start ))
  line=$(grep -m1 "^storm: after" "$log")
  if [ $rc -eq 0 ]; then
    echo "$i pass took=${took}s load=$load | $line" >> results.txt; rm -f "$log"
  else
    echo "$i FAIL rc=$rc took=${took}s load=$load | $line" >> results.txt; mv "$log" "fail-$i.txt"
  fi
}
export -f one
rm -f results.txt fail-*.txt log-*.txt
seq 1 "$N" | xargs -P "$P" -I{} bash -c 'one {}'
echo "finished: $(grep -c ' pass ' results.txt) passed, $(grep -c ' FAIL ' results.txt) failed" | tee -a results.txt
