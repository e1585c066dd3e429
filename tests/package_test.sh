#!/usr/bin/env bash
# Builds the Debian package from a finished build folder, into a scratch folder so the
# build folder is only read, and checks what a user installs.
# package_test.sh <build-dir> <version>
set -euo pipefail
build=$1
version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack could not build the package"; }
shopt -s nullglob
debs=("$scratch"/out/korvane_"$version"_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "expected one korvane_${version}_<arch>.deb, found: $(ls "$scratch/out")"
deb=${debs[0]}
echo "package: $(basename "$deb")"

dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$scratch/files"
for f in /usr/bin/korvane /usr/bin/korvane-media /usr/bin/korvane-demo-site \
         /usr/share/applications/korvane.desktop \
         /usr/share/icons/hicolor/256x256/apps/korvane.png \
         /usr/share/icons/hicolor/scalable/apps/korvane.svg \
         /usr/share/metainfo/io.github.korvane.metainfo.xml /usr/share/man/man1/korvane.1.gz \
         /usr/share/doc/korvane/copyright; do
  grep -qx "$f" "$scratch/files" || fail "$f is not in the package"
done
if grep -E '/(tst_|bench_|fuzz_)[^/]*$|\.a$|/include/' "$scratch/files"; then
  fail "tests, benchmarks or build files are in the package"
fi

control=$(dpkg-deb -f "$deb")
echo "$control" | grep -q "^Version: $version\$" || fail "control file has another version"
echo "$control" | grep -Eq '^Depends:.*libqt5widgets5' || fail "Depends misses the Qt libraries"
echo "$control" | grep -q '^Recommends: .*fonts-wqy-microhei' || fail "font is not recommended"
echo "$control" | grep -Eq '^Depends:.*libcurl4 \(>= 7\.85\.0\)' ||
  fail "Depends does not ask for the libcurl that has CURLOPT_PROTOCOLS_STR"

dpkg-deb -x "$deb" "$scratch/root"
root=$scratch/root
desktop-file-validate "$root/usr/share/applications/korvane.desktop" ||
  fail "desktop entry is not valid"
grep -qx 'Exec=korvane' "$root/usr/share/applications/korvane.desktop" || fail "Exec is not korvane"
appstreamcli validate --no-net --pedantic "$root/usr/share/metainfo/io.github.korvane.metainfo.xml" ||
  fail "metainfo is not valid"
grep -q "<release version=\"$version\"" "$root/usr/share/metainfo/io.github.korvane.metainfo.xml" ||
  fail "metainfo does not name release $version"
[ "$(file -b --mime-type "$root/usr/share/icons/hicolor/256x256/apps/korvane.png")" = image/png ] ||
  fail "icon is not a PNG"
zcat "$root/usr/share/man/man1/korvane.1.gz" | grep -q KORVANE_BASE_URL || fail "man page lacks the environment"
zcat "$root/usr/share/man/man1/korvane.1.gz" | grep -qF '.BI \-\-site' || fail "man page lacks --site"

# The window's program leaves libavformat to the media helper beside it.
if objdump -p "$root/usr/bin/korvane" | grep -E 'NEEDED +libav(format|codec)'; then
  fail "korvane links the FFmpeg libraries"
fi
# Read whole before grep: grep -q stops early, and the writer's SIGPIPE would fail the pipe.
media_needs=$(objdump -p "$root/usr/bin/korvane-media")
grep -qE 'NEEDED +libavformat' <<<"$media_needs" || fail "korvane-media does not link libavformat"

# Every program is hardened as Debian builds: position independent, relocations read-only
# and bound at start, stack protector.
while IFS= read -r elf; do
  dynamic=$(readelf -d "$elf")
  segments=$(readelf -lW "$elf")
  symbols=$(nm -D "$elf")
  grep -q 'Flags:.*NOW.*PIE' <<<"$dynamic" || fail "$elf is not PIE with BIND_NOW"
  grep -q GNU_RELRO <<<"$segments" || fail "$elf has no RELRO segment"
  grep -q __stack_chk_fail <<<"$symbols" || fail "$elf has no stack protector"
done < <(find "$root/usr" -type f -perm -u+x -exec sh -c 'file -b "$1" | grep -q ^ELF' _ {} \; -print)

# The demo site command resolves to a program with its media beside it.
demo=$(readlink -f "$root/usr/bin/korvane-demo-site")
[ -x "$demo" ] || fail "korvane-demo-site does not lead to a program"
playlists=("$(dirname "$demo")"/media/*/index.m3u8)
[ ${#playlists[@]} -gt 0 ] || fail "no demo media beside $demo"

out=$(QT_QPA_PLATFORM=offscreen "$root/usr/bin/korvane" --version) || fail "--version failed"
echo "$out"
[[ $out == *"$version"* ]] || fail "--version does not print $version"
help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$root/usr/bin/korvane" --help) ||
  fail "--help needs a display or fails"
[[ $help == *KORVANE_BASE_URL* ]] || fail "--help does not mention KORVANE_BASE_URL"
[[ $help == *"--site <URL>"* ]] || fail "--help does not mention --site"

# lintian: errors and hardening notes fail, the rest is shown.
lintian -I --tag-display-limit 0 "$deb" >"$scratch/lintian.log" 2>&1 || true
cat "$scratch/lintian.log"
if grep -q '^E:' "$scratch/lintian.log"; then fail "lintian reports errors"; fi
if grep -q ' hardening-' "$scratch/lintian.log"; then fail "lintian finds a binary not hardened"; fi
echo "package checks passed"
