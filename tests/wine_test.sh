#!/usr/bin/env bash
# Runs the Windows build's programs under wine64 on a private X server (Xvfb).
#   wine_test.sh setup BUILD      the build's Wine prefix (made once, a CJK font in it), an
#                                 X server and a lasting wineserver for the run
#   wine_test.sh run BUILD PROG [ARGS...]
#                                 one program; a QtTest program writes its log to a file
#                                 (under Wine it prints nothing to a redirected output),
#                                 which is printed; its exit status is kept
#   wine_test.sh cleanup BUILD    ends the X server and the wineserver again
# CTest calls these; the functions below also serve scripts/test_windows.sh.
set -euo pipefail

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
cjk_font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc

# The Windows libraries' folder this build was configured with.
windows_deps() {
  sed -n 's/^KORVANE_WINDOWS_DEPS:[A-Z]*=//p' "$1/CMakeCache.txt"
}

# The environment every Windows program of the build runs in. $1: the prefix.
wine_env() {
  local deps="$2"
  export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  # The libraries, the MinGW runtime and Qt's plugins, found where they were built.
  export WINEPATH="Z:$deps/bin;Z:/usr/lib/gcc/x86_64-w64-mingw32/12-posix;Z:/usr/x86_64-w64-mingw32/lib"
  export QT_PLUGIN_PATH="Z:$deps/plugins"
  # Qt's offscreen platform hangs under Wine; the Windows one draws on the X server.
  export QT_QPA_PLATFORM=windows
}

# Makes a prefix with a CJK font Wine can see (or every Chinese label is boxes), and the
# Windows names of Chinese fonts standing for it. $2: dots per inch (96 or 192).
make_prefix() {
  local prefix="$1" dpi="$2" reg
  [ -f "$prefix/.korvane-ready-2-$dpi" ] && return 0
  rm -rf "$prefix"
  mkdir -p "$prefix"
  if ! timeout 300 "$wine" wineboot -i >"$prefix/wineboot.log" 2>&1; then
    tail -n 20 "$prefix/wineboot.log" >&2
    echo "wine_test: wineboot failed in $prefix" >&2
    return 1
  fi
  "$wineserver" -w
  # Wine links the user's Downloads, Documents, Desktop... to the home folder of this
  # machine: a program under test would write there. Each becomes a folder of the prefix.
  local link
  for link in "$prefix"/drive_c/users/*/*; do
    [ -L "$link" ] || continue
    rm "$link"
    mkdir "$link"
  done
  cp "$cjk_font" "$prefix/drive_c/windows/Fonts/"
  reg="$prefix/korvane.reg"
  {
    printf 'Windows Registry Editor Version 5.00\r\n\r\n'
    printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
    for name in "Microsoft YaHei" "Microsoft YaHei UI" "SimSun" "NSimSun" "SimHei"; do
      printf '"%s"="WenQuanYi Micro Hei"\r\n' "$name"
    done
    printf '\r\n[HKEY_CURRENT_USER\\Control Panel\\Desktop]\r\n"LogPixels"=dword:%08x\r\n' "$dpi"
    printf '\r\n[HKEY_CURRENT_CONFIG\\Software\\Fonts]\r\n"LogPixels"=dword:%08x\r\n' "$dpi"
    # Without a window manager on the X server, Wine waits two seconds for one at every
    # window hidden or closed: Wine frames its windows itself.
    printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"Managed"="N"\r\n'
    # No crash dialog waits for a click that never comes.
    printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n"ShowCrashDialog"=dword:00000000\r\n'
  } >"$reg"
  timeout 120 "$wine" regedit /S "Z:$reg" >/dev/null 2>&1
  "$wineserver" -w
  touch "$prefix/.korvane-ready-2-$dpi"
}

# Starts Xvfb on a free display; prints the display number. $1: where its pid goes,
# $2: the screen's size (default 1600x1200).
start_x() {
  local pidfile="$1" size="${2:-1600x1200}" fifo display
  fifo="$(mktemp -u)"
  mkfifo "$fifo"
  setsid Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  echo $! >"$pidfile"
  read -r -t 30 display <"$fifo" || true
  rm -f "$fifo"
  [ -n "$display" ] || { echo "wine_test: Xvfb did not start" >&2; return 1; }
  echo "$display"
}

stop_pid_file() {
  [ -f "$1" ] || return 0
  kill "$(cat "$1")" 2>/dev/null || true
  rm -f "$1"
}

# The tests' prefix, X server and wineserver live in BUILD/wine.
setup() {
  local build="$1" state="$1/wine" deps
  deps="$(windows_deps "$build")"
  mkdir -p "$state"
  cleanup "$build"
  wine_env "$state/prefix" "$deps"
  make_prefix "$state/prefix" 96
  start_x "$state/xvfb.pid" >"$state/display"
  # One wineserver for the whole run: a start per test costs seconds.
  DISPLAY=":$(cat "$state/display")" setsid "$wineserver" -p >/dev/null 2>&1 &
  echo "wine_test: prefix $state/prefix, display :$(cat "$state/display")"
}

cleanup() {
  local build="$1" state="$1/wine"
  if [ -d "$state/prefix" ]; then
    WINEPREFIX="$state/prefix" "$wineserver" -k 2>/dev/null || true
  fi
  stop_pid_file "$state/xvfb.pid"
  rm -f "$state/display"
}

run() {
  local build="$1" prog="$2" state="$1/wine" deps name log rc
  shift 2
  deps="$(windows_deps "$build")"
  [ -f "$state/display" ] || { echo "wine_test: no X server; run '$0 setup $build' first" >&2; exit 1; }
  wine_env "$state/prefix" "$deps"
  export DISPLAY=":$(cat "$state/display")"
  name="$(basename "$prog" .exe)"
  case "$name" in
    tst_*)
      mkdir -p "$build/wine-logs"
      log="$build/wine-logs/$name.txt"
      rm -f "$log"
      set +e
      "$wine" "$prog" -o "Z:$log,txt" "$@" >/dev/null 2>&1
      rc=$?
      set -e
      if [ -f "$log" ]; then
        cat "$log"
      else
        echo "wine_test: $name wrote no log (exit status $rc)"
        [ "$rc" -eq 0 ] && rc=1
      fi
      return "$rc"
      ;;
    *)
      exec "$wine" "$prog" "$@"
      ;;
  esac
}

# Sourced by another script: only the functions.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0

build="${2:-}"
[ -d "$build" ] && build="$(cd "$build" && pwd)"
case "${1:-}" in
  setup) setup "$build" ;;
  cleanup) cleanup "$build" ;;
  run) shift 2; run "$build" "$@" ;;
  *) echo "usage: $0 setup|cleanup BUILD, or $0 run BUILD PROGRAM [ARGS...]" >&2; exit 2 ;;
esac
