#!/usr/bin/env bash
# While the Windows tree builds only in part: names the sources that do not build yet and
# what cannot run without them, and checks what did build. The demo site (the fake site's
# servers on Winsock) runs under wine64 and must serve a lesson's stream byte for byte.
#   windows_partial.sh BUILD        (BUILD/build.log: the build's output)
set -euo pipefail

build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
say() { printf 'test_windows: %s\n' "$*" >&2; }

failing="$(sed -n 's/^g\?make\[[0-9]*\]: \*\*\* \[[^:]*:[0-9]*: \([^]]*\.obj\)\] Error .*/\1/p' \
  "$build/build.log" | sed 's|.*\.dir/||; s|\.obj$||' | sort -u)"
say "korvane does not build for Windows yet; these sources fail (what waits on them is not tried):"
sed 's/^/  /' <<<"$failing" >&2
say "NOT RUN until it builds: the Windows tests, the installer and zip, the end-to-end run"

demo="$build/tools/korvane-demo-site.exe"
if ! cmake --build "$build" --target korvane-demo-site >"$build/demo-site-build.log" 2>&1; then
  grep -E 'error' "$build/demo-site-build.log" | head -n 20 >&2
  say "FAILED: the demo site does not build for Windows"
  exit 1
fi

# shellcheck source=tests/wine_test.sh
source "$here/../tests/wine_test.sh"
setup "$build" >&2
trap 'cleanup "$build"' EXIT
log="$build/wine/demo-site.txt"
(run "$build" "$demo" --fast --port 0 >"$log" 2>&1 &)
for _ in $(seq 1 60); do
  grep -q '^korvane demo course site on http' "$log" 2>/dev/null && break
  sleep 1
done
url="$(sed -n 's/^korvane demo course site on \(http:[^:]*:[0-9]*\).*/\1/p' "$log")"
[ -n "$url" ] || { cat "$log" >&2; say "FAILED: the demo site did not start under Wine"; exit 1; }
fetch() { curl -fsS --max-time 30 "$url$1"; }

[ "$(fetch /.well-known/korvane-demo-site)" = "korvane-demo-site 1" ] ||
  { say "FAILED: the demo site's marker"; exit 1; }
lesson="$(fetch /tbkt/tbktxx31/index.html | grep -o '/tbkt/tbktxx3/[a-z]*/[0-9a-f]\{16\}\.html' | head -n 1)"
[ -n "$lesson" ] || { say "FAILED: no lesson on grade three's first week page"; exit 1; }
playlist="$(fetch "$lesson" | sed -n 's/^ *file: "\([^"]*\)".*/\1/p')"
[ -n "$playlist" ] || { say "FAILED: no stream on $lesson"; exit 1; }
case "$playlist" in http*) playlist="/${playlist#http*://*/}" ;; esac
base="${playlist%/*}"
joined="$(mktemp)"
fetch "$playlist" | grep -v '^#' | grep . | while IFS= read -r segment; do
  fetch "$base/${segment%$'\r'}"
done >"$joined"
served="$(sha256sum <"$joined" | cut -d' ' -f1)"
rm -f "$joined"
for dir in "$build"/tools/media/*/; do
  made="$(cd "$dir" && grep -v '^#' index.m3u8 | grep . | xargs cat | sha256sum | cut -d' ' -f1)"
  if [ "$made" = "$served" ]; then
    say "the demo site under Wine served $lesson's stream whole ($(basename "$dir"), $served)"
    exit 0
  fi
done
say "FAILED: $lesson's stream as served under Wine is no stream of tools/media"
exit 1
