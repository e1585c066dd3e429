#!/usr/bin/env bash
# Cross-builds korvane for 64-bit Windows (Release) and packs it:
#   BUILD/korvane-setup.exe                   NSIS installer (/S: silent)
#   BUILD/korvane-VERSION-windows-x64.zip     the same files, to run from any folder
# BUILD is the first argument, build-windows by default. The libraries come from
# scripts/windows-deps.sh (built once per machine). KORVANE_WINDOWS_JOBS bounds the jobs.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
build="${1:-$root/build-windows}"
jobs="${KORVANE_WINDOWS_JOBS:-$(nproc)}"
triple=x86_64-w64-mingw32
say() { printf 'build-windows: %s\n' "$*" >&2; }

install_tools() {
  local pkgs=(nsis zip) missing=() p
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}

# The DLLs a program or library imports, one a line, as its import table names them.
imports_of() {
  "$triple-objdump" -p "$1" | sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p'
}

# Copies into the stage every DLL the staged programs need that is not Windows' own,
# following each copied DLL's imports in turn until nothing new turns up. Windows' DLLs
# (KERNEL32, msvcrt, WS2_32, ...) are in none of the folders searched.
stage_imports() {
  local stage="$1" deps="$2" queue=() seen=" " f dll lower found dir
  local dirs=("$deps/bin" "$(dirname "$("$triple-g++-posix" -print-file-name=libstdc++-6.dll)")"
              "$(dirname "$("$triple-g++-posix" -print-file-name=libwinpthread-1.dll)")")
  while IFS= read -r f; do queue+=("$f"); done < <(find "$stage" -type f \( -name '*.exe' -o -name '*.dll' \))
  while [ ${#queue[@]} -gt 0 ]; do
    f="${queue[0]}"
    queue=("${queue[@]:1}")
    while IFS= read -r dll; do
      lower="${dll,,}"
      case "$seen" in *" $lower "*) continue ;; esac
      seen+="$lower "
      found=""
      for dir in "${dirs[@]}"; do
        found="$(find "$dir" -maxdepth 1 -iname "$dll" -print -quit 2>/dev/null)"
        [ -n "$found" ] && break
      done
      [ -n "$found" ] || continue  # one of Windows' own
      cp "$found" "$stage/"
      queue+=("$stage/$(basename "$found")")
    done < <(imports_of "$f")
  done
}

# The files the package carries, in STAGE.
stage_package() {
  local build="$1" deps="$2" stage="$3" plugin
  rm -rf "$stage"
  mkdir -p "$stage/platforms"
  cp "$build/korvane.exe" "$build/korvane-media.exe" "$build/tools/korvane-demo-site.exe" "$stage/"
  # The demo site serves the media beside itself.
  cp -r "$build/tools/media" "$stage/media"
  # Qt loads its platform plugin at run time: it is in no import table.
  cp "$deps/plugins/platforms/qwindows.dll" "$stage/platforms/"
  plugin="$deps/plugins/styles/qwindowsvistastyle.dll"
  if [ -f "$plugin" ]; then
    mkdir -p "$stage/styles"
    cp "$plugin" "$stage/styles/"
  fi
  cp "$root/packaging/copyright" "$stage/copyright.txt"
  stage_imports "$stage" "$deps"
  # Debian's MinGW runtime carries its debugging sections (libstdc++ 23 MB of them).
  find "$stage" -type f \( -name '*.exe' -o -name '*.dll' \) -exec "$triple-strip" --strip-unneeded {} +
}

# NSIS lines that install each staged file, and those that remove them again.
nsis_lists() {
  local stage="$1" out="$2" dir rel
  : >"$out/files.nsh"
  : >"$out/unfiles.nsh"
  while IFS= read -r dir; do
    rel="${dir#"$stage"}"
    rel="${rel#/}"
    printf 'SetOutPath "$INSTDIR%s"\n' "${rel:+\\${rel//\//\\}}" >>"$out/files.nsh"
    find "$dir" -maxdepth 1 -type f -printf '%f\n' | sort | while IFS= read -r f; do
      printf 'File "%s"\n' "$dir/$f" >>"$out/files.nsh"
      printf 'Delete "$INSTDIR\\%s"\n' "${rel:+${rel//\//\\}\\}$f" >>"$out/unfiles.nsh"
    done
  done < <(find "$stage" -type d | sort)
  # Folders deepest first, each only once empty.
  find "$stage" -mindepth 1 -type d | sort -r | while IFS= read -r dir; do
    rel="${dir#"$stage"/}"
    printf 'RMDir "$INSTDIR\\%s"\n' "${rel//\//\\}" >>"$out/unfiles.nsh"
  done
}

build_installer() {
  local stage="$1" out="$2" version="$3" size_kb
  nsis_lists "$stage" "$out"
  size_kb="$(du -sk "$stage" | cut -f1)"
  makensis -V2 -INPUTCHARSET UTF8 -DVERSION="$version" -DOUTFILE="$out/korvane-setup.exe" \
    -DFILES="$out/files.nsh" -DUNFILES="$out/unfiles.nsh" -DSIZE_KB="$size_kb" \
    "$root/packaging/windows/korvane.nsi" >&2
}

build_zip() {
  local stage="$1" zip="$2" tmp
  tmp="$(mktemp -d)"
  cp -r "$stage" "$tmp/korvane"
  rm -f "$zip"
  (cd "$tmp" && zip -q -r -9 "$zip" korvane)
  rm -rf "$tmp"
}

main() {
  local deps version out
  install_tools
  deps="$(bash "$here/windows-deps.sh" | tail -n 1)"
  version="$(sed -n 's/^project(korvane VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")"
  mkdir -p "$build"
  build="$(cd "$build" && pwd)"
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-toolchain.cmake" \
    -DKORVANE_WINDOWS_DEPS="$deps" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j"$jobs" --target korvane korvane-media korvane-demo-site demo_media
  out="$build/package"
  mkdir -p "$out"
  stage_package "$build" "$deps" "$out/korvane"
  build_installer "$out/korvane" "$out" "$version"
  mv "$out/korvane-setup.exe" "$build/korvane-setup.exe"
  build_zip "$out/korvane" "$build/korvane-$version-windows-x64.zip"
  say "staged $(du -sh "$out/korvane" | cut -f1) in $out/korvane"
  say "$(du -h "$build/korvane-setup.exe" | cut -f1) $build/korvane-setup.exe"
  say "$(du -h "$build/korvane-$version-windows-x64.zip" | cut -f1) $build/korvane-$version-windows-x64.zip"
}

# Sourced by another script: only the functions.
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0
main
