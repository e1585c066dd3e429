#!/usr/bin/env bash
# Runs main_task.py on a private X server and a private session bus (with its own
# accessibility bus); everything started here stops when it ends.
set -euo pipefail
build=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || { echo "Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }

DISPLAY=:$(head -n1 "$work/display") timeout 280 dbus-run-session -- \
  /usr/bin/python3 "$here/main_task.py" --korvane "$build/korvane" \
  --demo-site "$build/tools/korvane-demo-site" "$@"
