#!/usr/bin/env bash
# The real program on a virtual X display against a demo of its own: it must
# show its main form and end cleanly when asked (SIGTERM, as a session
# logout does), and say nothing on stderr about missing platforms or fonts.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
export DBMAINT_BUILD_DIR=${1:-$top/build}
# The program to run: the build's, or another (an installed package's).
program=${2:-$DBMAINT_BUILD_DIR/bin/dbmaint}
work=$(mktemp -d)
trap 'kill "${vendor_pid:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
source "$top/scripts/demo.sh"
demo_prepare "$work/demo" 200 >/dev/null
demo_vendor "$work/demo" 0
demo_environment "$work/demo"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset QT_QPA_PLATFORM

xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
  "$1" 2>"$2/stderr.txt" &
  app=$!
  shown=0
  for _ in $(seq 300); do
    if xwininfo -root -tree 2>/dev/null | grep -q "\"MAIN MENU\""; then shown=1; break; fi
    kill -0 $app 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM $app 2>/dev/null || true
  rc=0
  wait $app || rc=$?
  echo "shown=$shown rc=$rc" >"$2/result.txt"
 ' smoke "$program" "$work"

cat "$work/result.txt"
if [[ -s "$work/stderr.txt" ]]; then
  echo "--- stderr of the program:"
  cat "$work/stderr.txt"
fi
grep -q "shown=1 rc=0" "$work/result.txt" || { echo "FAIL: the main form did not show, or the program did not end cleanly"; exit 1; }
if grep -qiE "qt\.qpa|font|plugin|warning|critical|fatal" "$work/stderr.txt"; then
  echo "FAIL: the program warned on stderr"
  exit 1
fi
echo "smoke run passed"
