#!/usr/bin/env bash
# The Windows stage: the libraries (built once per machine), the Windows tree in
# build-windows, its tests under wine64, the installer and the zip, and the main task with
# the installed program under Wine against the demo site of the Linux build (build/,
# made by scripts/test.sh first; built here when missing).
# KORVANE_WINDOWS_JOBS bounds the jobs (default: the processors).
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
build="$root/build-windows"
jobs="${KORVANE_WINDOWS_JOBS:-$(nproc)}"
say() { printf 'test_windows: %s\n' "$*" >&2; }

deps="$(bash "$here/windows-deps.sh" | tail -n 1)"
mkdir -p "$build"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-toolchain.cmake" \
  -DKORVANE_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release >/dev/null
say "building the Windows tree"
if ! cmake --build "$build" -j"$jobs" >"$build/build.log" 2>&1; then
  grep -E 'error|Error' "$build/build.log" | head -n 40 >&2
  say "FAILED: the Windows tree does not build (log: $build/build.log)"
  exit 1
fi
# The package script finds the programs built and packs them.
bash "$here/build-windows.sh" "$build"

say "running the Windows tests under Wine"
# Wine's windows share one X server and take its focus from one another: two at a time, as
# many more make the window tests' wait for an active window a coin toss.
# A failing test does not keep the package and the end-to-end run from being tried.
tests_rc=0
if ! (cd "$build" && ctest --output-on-failure -j"${KORVANE_WINDOWS_TEST_JOBS:-2}" --timeout 900)
then
  # Wine's timing under load can miss a test's window; a fault fails twice, one at a time.
  say "running the failed Windows tests once more, one at a time"
  (cd "$build" && ctest --rerun-failed --output-on-failure -j1 --timeout 900) || tests_rc=$?
fi

native="$root/build"
if [ ! -x "$native/tools/korvane-demo-site" ] || [ ! -d "$native/tools/media" ]; then
  cmake -S "$root" -B "$native" >/dev/null
  cmake --build "$native" -j"$jobs" --target korvane-demo-site demo_media
fi
say "the installed program's main task under Wine"
bash "$root/tests/windows_e2e.sh" "$build/korvane-setup.exe" "$native/tools/korvane-demo-site" \
  "$build/e2e"
if [ "$tests_rc" -ne 0 ]; then
  say "FAILED: Windows tests under Wine (their logs: $build/wine-logs); the screenshots are in $build/e2e"
  exit "$tests_rc"
fi
say "passed; the screenshots are in $build/e2e"
