#!/usr/bin/env bash
# The main task with the installed Windows program under wine64, against the demo site run
# on this machine:
#   windows_e2e.sh INSTALLER DEMO_SITE OUT
# The installer runs silently into a fresh prefix whose D: is OUT/D (korvane's first
# download folder when D: can be written). korvane, started as installed, is driven with
# the keyboard alone on a private X server: a grade, a week, the subject, two lessons, the
# start button. Both lessons must come out byte-identical to the demo site's segments of
# their stream, joined; the window's screenshots at 96 and 192 dpi go to OUT.
# DEMO_SITE is a korvane-demo-site of this machine (its media beside it).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=tests/wine_test.sh
source "$here/wine_test.sh"

installer="$(realpath "$1")"
demo_site="$(realpath "$2")"
mkdir -p "$3"
out="$(realpath "$3")"
window="Selvara课程下载工具"
grade="三年级"
say() { printf 'windows_e2e: %s\n' "$*" >&2; }
fail() {
  say "FAILED: $*"
  [ -n "${DISPLAY:-}" ] && import -window root "$out/failure.png" 2>/dev/null &&
    say "the screen then: $out/failure.png"
  [ -f "$out/korvane.log" ] && tail -n 20 "$out/korvane.log" >&2
  exit 1
}

prefix="$out/prefix"
demo_pid=""
finish() {
  WINEPREFIX="$prefix" "$wineserver" -k 2>/dev/null || true
  [ -n "$demo_pid" ] && kill "$demo_pid" 2>/dev/null || true
  stop_pid_file "$out/xvfb.pid"
}
trap finish EXIT

# The installed program finds all it needs beside itself: no build folders on its path.
installed_env() {
  export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  unset WINEPATH QT_PLUGIN_PATH QT_QPA_PLATFORM QT_SCALE_FACTOR
}

set_dpi() {
  local reg="$out/dpi.reg"
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"LogPixels"=dword:%08x\r\n\r\n[HKEY_CURRENT_CONFIG\\Software\\Fonts]\r\n"LogPixels"=dword:%08x\r\n' \
    "$1" "$1" >"$reg"
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w
  timeout 120 "$wine" regedit /S "Z:$reg" >/dev/null 2>&1
  "$wineserver" -w
}

start_demo_site() {
  local line=""
  coproc DEMO { exec "$demo_site" --fast --port 0 2>&1; }
  demo_pid=$DEMO_PID
  read -r -t 30 line <&"${DEMO[0]}" || true
  [[ "$line" == "korvane demo course site on http://"* ]] || fail "the demo site did not start: $line"
  site_url="$(sed 's/^korvane demo course site on \(http:[^:]*:[0-9]*\).*/\1/' <<<"$line")"
  say "demo site at $site_url"
}

# Waits up to $2 seconds for a visible window named exactly $1; prints its id.
wait_window() {
  local end=$((SECONDS + $2)) ids
  while [ $SECONDS -lt $end ]; do
    ids="$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true)"
    if [ -n "$ids" ]; then
      tail -n 1 <<<"$ids"
      return 0
    fi
    kill -0 "$korvane_pid" 2>/dev/null || fail "korvane ended before its window $1 showed"
    sleep 0.5
  done
  return 1
}

start_korvane() {
  KORVANE_BASE_URL="$site_url" "$wine" "C:\\Program Files\\korvane\\korvane.exe" \
    >>"$out/korvane.log" 2>&1 &
  korvane_pid=$!
  # Ended by the wineserver at the end, without the shell's word on it.
  disown "$korvane_pid"
  main_window="$(wait_window "$window" 120)" || fail "no window $window"
  # No window manager runs here: the window is given the focus, as one would give it.
  xdotool windowfocus --sync "$main_window" 2>/dev/null || true
  sleep 2
}

key() {
  xdotool key --delay 150 "$@"
  sleep 0.7
}

# The grade, a week and the subject with the keyboard, then two lessons from the picker.
choose_lessons() {
  local picker
  # The first grade has the focus: the arrows walk the grades, the space bar picks one.
  key Right Right space
  key Tab Down Down
  # On to the subject's button: 语文 comes before 数学.
  key Tab Tab space
  picker="$(wait_window "$grade-.*-数学" 60)" || fail "no picker for $grade math"
  xdotool windowfocus --sync "$picker" 2>/dev/null || true
  sleep 1
  # One lesson of each edition: the first row's first, the second row's second.
  key space Down Right space
  import -window root "$out/picker.png"
  key Escape
  xdotool windowfocus --sync "$main_window" 2>/dev/null || true
  sleep 1
}

# From the subject's button on to the start button: the grade's other subjects that are
# offered, the folder's field and button, and the clear button.
tabs_to_start=9
start_batch() {
  local i
  for i in $(seq 1 "$tabs_to_start"); do key Tab; done
  key space
}

# Two short lessons from this machine's demo site at full speed take seconds, under Wine too.
wait_lessons() {
  local end=$((SECONDS + 120)) records=0
  while [ $SECONDS -lt $end ]; do
    records="$(grep -c . "$out/D/ydown.txt" 2>/dev/null || true)"
    [ "${records:-0}" -ge 2 ] && return 0
    sleep 1
  done
  fail "the record file lists ${records:-0} lessons after 120 s"
}

# Every stream the demo site serves, its segments joined in playlist order: name and hash.
stream_sums() {
  local dir
  for dir in "$(dirname "$demo_site")"/media/*/; do
    [ -f "$dir/index.m3u8" ] || continue
    (cd "$dir" && grep -v '^#' index.m3u8 | grep . | xargs cat | sha256sum |
       sed "s|-\$|$(basename "$dir")|")
  done
}

check_lessons() {
  local files=() f sum stream
  while IFS= read -r f; do files+=("$f"); done < <(find "$out/D/$grade" -maxdepth 1 -name '*.mp4' | sort)
  [ ${#files[@]} -eq 2 ] || fail "${#files[@]} lessons in D:\\$grade, not 2"
  stream_sums >"$out/streams.sha256"
  : >"$out/lessons.sha256"
  for f in "${files[@]}"; do
    sum="$(sha256sum "$f" | cut -d' ' -f1)"
    stream="$(awk -v s="$sum" '$1 == s {print $2}' "$out/streams.sha256")"
    [ -n "$stream" ] || fail "$(basename "$f") is no demo stream joined"
    printf '%s  %s (stream %s)\n' "$sum" "$(basename "$f")" "$stream" | tee -a "$out/lessons.sha256"
  done
}

main() {
  local display
  rm -rf "$prefix" "$out/D" "$out"/*.png "$out/korvane.log"
  mkdir -p "$out/D"
  installed_env
  make_prefix "$prefix" 96
  # Room for the window at twice the size.
  display="$(start_x "$out/xvfb.pid" 2560x1800)"
  export DISPLAY=":$display"
  timeout 300 "$wine" "$installer" /S || fail "the installer failed"
  "$wineserver" -w
  [ -f "$prefix/drive_c/Program Files/korvane/korvane.exe" ] || fail "nothing installed"
  ln -sfn "$out/D" "$prefix/dosdevices/d:"
  start_demo_site

  start_korvane
  import -window root "$out/start-96dpi.png"
  choose_lessons
  start_batch
  wait_lessons
  sleep 2
  import -window root "$out/korvane-96dpi.png"
  check_lessons

  set_dpi 192
  start_korvane
  import -window root "$out/korvane-192dpi.png"
  say "screenshots: $out/korvane-96dpi.png $out/korvane-192dpi.png"
  uninstall
}

# The uninstaller takes away the program and its Start-menu entry, and leaves the lessons.
uninstall() {
  local programs="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs"
  "$wineserver" -k 2>/dev/null || true
  "$wineserver" -w
  [ -f "$programs/korvane 课程下载工具.lnk" ] || fail "no Start-menu entry"
  timeout 120 "$wine" "C:\\Program Files\\korvane\\uninstall.exe" /S || fail "the uninstaller failed"
  # It runs from a copy of itself, which the wineserver outlives.
  "$wineserver" -w
  [ ! -e "$prefix/drive_c/Program Files/korvane" ] || fail "the uninstaller left Program Files\\korvane"
  [ ! -e "$programs/korvane 课程下载工具.lnk" ] || fail "the uninstaller left the Start-menu entry"
  [ "$(find "$out/D/$grade" -name '*.mp4' | wc -l)" -eq 2 ] || fail "the uninstaller touched the lessons"
}

# Sourced by another script: only the functions.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0
main
