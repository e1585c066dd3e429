#!/usr/bin/env bash
# What each program maps as it runs: the window on an X server holds no OpenGL driver
# unless the user asks for one, and the demo site and the media program hold no GUI.
#   graphics_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Milliseconds process $1 has spent of its own since it started: the wall clock less the
# time its threads stood ready while other programs had the processors (a busy machine
# does not count, a program that never gets there does).
own_ms() {
  local started up
  started=$(awk '{print $22}' "/proc/$1/stat" 2>/dev/null) || return 1
  up=$(cut -d' ' -f1 /proc/uptime)
  cat "/proc/$1"/task/*/schedstat 2>/dev/null |
    awk -v up="$up" -v start="$started" -v hz="$(getconf CLK_TCK)" \
      '{ waited += $2 } END { printf "%d\n", (up - start / hz) * 1000 - waited / 1e6 }'
}

# Runs the command until it succeeds, while process $1 works towards it: false once that
# process has gone or has spent 20 s of its own time.
wait_on() {
  local pid=$1
  shift
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || return 1
    [ "$(own_ms "$pid" || echo 0)" -lt 20000 ] || return 1
    sleep 0.1
  done
}

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
pids+=($!)
wait_on $! test -s "$work/display" || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
display=:$(head -n1 "$work/display")

gl_libraries='xcbglintegrations|libGLX_mesa|libEGL_mesa|_dri\.so|libLLVM'
# Debian's libavutil brings X client libraries of its own (for hardware decoding); Qt's GUI
# and OpenGL are what a program that shows nothing must not load.
gui_libraries='libQt5Gui|libQt5Widgets|libQt5XcbQpa|libGL|libLLVM'

# Whether process $1 shows a window of korvane's (an earlier one may still be closing).
shows_window() {
  local id
  for id in $(DISPLAY=$display xwininfo -root -tree | awk '/"Selvara/ {print $1}'); do
    [ "$(DISPLAY=$display xprop -id "$id" _NET_WM_PID)" = "_NET_WM_PID(CARDINAL) = $1" ] && return 0
  done
  return 1
}

# The korvane process started under process $1 (through dbus-run-session).
korvane_under() {
  local kids
  kids=$(pgrep -d, -P "$1") || return 1
  pgrep -n -x korvane -P "$kids" || pgrep -n -x korvane -P "$1"
}

# Starts korvane with the given environment on the X server, waits for its window and
# prints the shared objects it has mapped then.
window_maps() {
  local home=$work/home$RANDOM
  mkdir -p "$home"
  # A site nobody serves: the window opens, no demo site is started.
  env -u QT_XCB_GL_INTEGRATION "$@" HOME="$home" XDG_CONFIG_HOME="$home/config" \
    XDG_DATA_HOME="$home/data" DISPLAY="$display" QT_QPA_PLATFORM=xcb \
    KORVANE_BASE_URL=http://127.0.0.1:9 dbus-run-session -- "$build/korvane" \
    >"$home/out" 2>&1 &
  local runner=$!
  pids+=($runner)
  local pid
  wait_on "$runner" korvane_under "$runner" >/dev/null || { cat "$home/out" >&2; fail "korvane did not start"; }
  pid=$(korvane_under "$runner")
  wait_on "$pid" shows_window "$pid" || { cat "$home/out" >&2; fail "no window"; }
  grep -o '/[^ ]*\.so[^ ]*' "/proc/$pid/maps" | sort -u
  kill "$runner" "$pid" 2>/dev/null || true
}

window_maps >"$work/plain"
grep -q libQt5XcbQpa "$work/plain" || fail "the window did not run on the xcb platform"
if grep -E "$gl_libraries" "$work/plain"; then fail "the window loaded OpenGL it does not use"; fi
# A choice of the user's is kept.
window_maps QT_XCB_GL_INTEGRATION=xcb_glx >"$work/chosen"
grep -q libqxcb-glx-integration "$work/chosen" || fail "QT_XCB_GL_INTEGRATION=xcb_glx was not kept"

"$build/tools/korvane-demo-site" --port 0 --fast >"$work/site" 2>&1 &
pids+=($!)
site=$!
wait_on "$site" test -s "$work/site" || fail "the demo site did not start"
if grep -E "$gui_libraries" "/proc/$site/maps"; then fail "the demo site maps GUI libraries"; fi

# The media program waits for its lesson on a socket.
python3 - "$build/korvane-media" "$gui_libraries" <<'PY'
import re, socket, subprocess, sys, time
ours, theirs = socket.socketpair()
helper = subprocess.Popen([sys.argv[1], "spare"], stdin=theirs, stdout=subprocess.PIPE)
try:
    time.sleep(0.3)
    maps = open(f"/proc/{helper.pid}/maps").read()
    if "korvane-media" not in maps:
        sys.exit("FAIL: the media program did not stay up")
    found = sorted(set(re.findall(r"\S*(?:%s)\S*" % sys.argv[2], maps)))
    if found:
        sys.exit("FAIL: the media program maps GUI libraries: " + " ".join(found))
finally:
    helper.kill()
PY
echo "PASS"
