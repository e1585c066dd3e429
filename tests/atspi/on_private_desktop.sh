#!/usr/bin/env bash
# Runs a command on a private X server and a private session bus (which starts its own
# accessibility bus when asked); everything started here stops when the command ends.
set -euo pipefail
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

# Widgets need no OpenGL; the GLX driver would only add its own leaks under LeakSanitizer.
DISPLAY=:$(head -n1 "$work/display") QT_QPA_PLATFORM=xcb QT_XCB_GL_INTEGRATION=none \
  QT_ACCESSIBILITY=1 QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 timeout 280 dbus-run-session -- "$@"
