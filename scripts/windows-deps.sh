#!/usr/bin/env bash
# Cross-builds korvane's libraries for 64-bit Windows from Debian's own source
# packages (Debian's patches applied), into a folder keyed by their versions:
#   ${KORVANE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane-windows}/<key>
# Built once per machine; a later run finds the folder complete and stops.
# The last line printed is the folder, for -DKORVANE_WINDOWS_DEPS=.
# KORVANE_WINDOWS_JOBS (default 8) bounds the build's parallel jobs.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
triple=x86_64-w64-mingw32
jobs="${KORVANE_WINDOWS_JOBS:-8}"
base="${KORVANE_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/korvane-windows}"
# Raised whenever a build recipe below changes what lands in the folder.
recipe=1
sources=(zlib nghttp2 curl gumbo-parser ffmpeg qtbase-opensource-src)

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO=sudo
say() { printf 'windows-deps: %s\n' "$*" >&2; }

install_tools() {
  local pkgs=(g++-mingw-w64-x86-64-posix mingw-w64-tools nasm dpkg-dev cmake make
              pkg-config python3 perl xz-utils wine64 xvfb xauth) missing=() p
  for p in "${pkgs[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
}

# Source packages come from the archive the machine already uses for binaries.
enable_sources() {
  local list=/etc/apt/sources.list.d/korvane-src.sources
  [ -f "$list" ] && apt-get source --print-uris "${sources[0]}" >/dev/null 2>&1 && return
  if [ ! -f "$list" ]; then
    local from=/etc/apt/sources.list.d/debian.sources
    [ -f "$from" ] || { say "no $from to copy the archive from"; exit 1; }
    sed 's/^Types:.*/Types: deb-src/' "$from" | $SUDO tee "$list" >/dev/null
  fi
  $SUDO apt-get update
}

# The .dsc file apt-get would fetch for a source package, e.g. curl_7.88.1-10+deb12u12.dsc.
dsc_of() {
  apt-get source --print-uris "$1" 2>/dev/null | awk '{print $2}' | grep '\.dsc$' | head -n1
}

install_tools
enable_sources
declare -A dsc
for s in "${sources[@]}"; do
  dsc[$s]="$(dsc_of "$s")"
  [ -n "${dsc[$s]}" ] || { say "the archive offers no source package $s"; exit 1; }
done
key="$( (echo "recipe $recipe"; for s in "${sources[@]}"; do echo "${dsc[$s]}"; done) |
        sha256sum | cut -c1-16)"
prefix="$base/$key"

# cpp-httplib for the test servers: Debian's binary package splits it into a header and a
# Linux library, so the Windows build compiles the source package's single header. Its
# version is recorded beside it, outside the key, so a newer one never rebuilds the rest.
install_httplib() {
  local d want have="" tmp
  want="$(dsc_of cpp-httplib)"
  [ -n "$want" ] || { say "the archive offers no source package cpp-httplib"; exit 1; }
  [ -f "$prefix/include/httplib.version" ] && have="$(cat "$prefix/include/httplib.version")"
  [ "$have" = "$want" ] && [ -f "$prefix/include/httplib.h" ] && return
  tmp="$(mktemp -d "$base/httplib.XXXXXX")"
  (cd "$tmp" && apt-get source --download-only cpp-httplib >&2 &&
     dpkg-source -x "$want" src >&2)
  mkdir -p "$prefix/include"
  cp "$tmp/src/httplib.h" "$prefix/include/httplib.h.part"
  mv "$prefix/include/httplib.h.part" "$prefix/include/httplib.h"
  echo "$want" >"$prefix/include/httplib.version"
  rm -rf "$tmp"
}
mkdir -p "$base"
install_httplib

if [ -f "$prefix/.complete" ]; then
  say "already built in $prefix; nothing to do"
  echo "$prefix"
  exit 0
fi

work="$base/work-$key"
mkdir -p "$prefix" "$work/src" "$work/build" "$work/stamps"
timings="$prefix/build-times.txt"
TIMEFORMAT='%R %U %S'

# Fetches and unpacks one source package; prints its unpacked folder.
unpack() {
  local s="$1" d
  d="$work/src/${dsc[$s]%.dsc}"
  if [ ! -d "$d" ]; then
    # apt checks the files against the signed archive index, dpkg-source against the .dsc.
    (cd "$work/src" && apt-get source --download-only "$s" >&2 && rm -rf "$d.part" &&
       dpkg-source -x "${dsc[$s]}" "$d.part" >&2 && mv "$d.part" "$d")
  fi
  echo "$d"
}

# Runs one package's build once, timing it (wall, and processor time of all its children).
step() {
  local name="$1" rc log="$work/build/$1.log"; shift
  [ -f "$work/stamps/$name" ] && { say "$name: built before"; return; }
  say "$name: building (log in $log)"
  set +e
  { time { (set -e; "$@"); } >"$log" 2>&1; } 2>"$work/build/$name.time"
  rc=$?
  set -e
  if [ "$rc" -ne 0 ]; then
    tail -n 30 "$log" >&2
    say "$name failed, see $log"
    exit 1
  fi
  [ -f "$timings" ] && sed -i "/^$name /d" "$timings"
  awk -v n="$name" '{printf "%-8s wall %7.1f s  cpu %7.1f s\n", n, $1, $2 + $3}' \
    "$work/build/$name.time" | tee -a "$timings" >&2
  touch "$work/stamps/$name"
}

cmake_cross() {
  local src="$1" bld="$2"; shift 2
  nice -n 19 cmake -S "$src" -B "$bld" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/windows-toolchain.cmake" \
    -DKORVANE_WINDOWS_DEPS="$prefix" -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
  nice -n 19 cmake --build "$bld" -j"$jobs"
  cmake --install "$bld"
}

build_zlib() {
  local src; src="$(unpack zlib)"
  # Debian's tarball leaves out the resource zlib's CMake compiles on MinGW.
  if [ ! -f "$src/win32/zlib1.rc" ]; then
    mkdir -p "$src/win32"
    printf '1 VERSIONINFO\nFILEVERSION 1,2,13,0\nBEGIN\nEND\n' >"$src/win32/zlib1.rc"
  fi
  cmake_cross "$src" "$work/build/zlib"
  # FFmpeg and others link -lz.
  cp "$prefix/lib/libzlib.dll.a" "$prefix/lib/libz.dll.a"
}

build_nghttp2() {
  local src; src="$(unpack nghttp2)"
  # MinGW declares clock_gettime, but nghttp2's use of it does not link there.
  cmake_cross "$src" "$work/build/nghttp2" -DENABLE_LIB_ONLY=ON -DENABLE_STATIC_LIB=OFF \
    -DENABLE_SHARED_LIB=ON -DHAVE_CLOCK_GETTIME=OFF -DENABLE_DOC=OFF
}

build_curl() {
  local src; src="$(unpack curl)"
  # curl offers HTTP/2 under Schannel only with HAS_ALPN, which it defines for MSVC alone.
  cmake_cross "$src" "$work/build/curl" -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF -DENABLE_MANUAL=OFF -DCURL_USE_SCHANNEL=ON -DCURL_USE_OPENSSL=OFF \
    -DUSE_NGHTTP2=ON -DCURL_ZLIB=ON -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF \
    -DCURL_USE_LIBSSH2=OFF -DUSE_LIBIDN2=OFF -DCURL_DISABLE_LDAP=ON -DENABLE_UNICODE=ON \
    -DCMAKE_C_FLAGS=-DHAS_ALPN=1
}

build_gumbo() {
  local src b=$work/build/gumbo
  src="$(unpack gumbo-parser)"
  mkdir -p "$b" "$prefix/include" "$prefix/bin" "$prefix/lib/pkgconfig"
  # A handful of C files; the library's own autotools add nothing here.
  nice -n 19 "$triple-gcc-posix" -std=gnu99 -O2 -shared -o "$b/libgumbo-1.dll" \
    "$src"/src/*.c -Wl,--out-implib,"$b/libgumbo.dll.a"
  cp "$b/libgumbo-1.dll" "$prefix/bin/"
  cp "$b/libgumbo.dll.a" "$prefix/lib/"
  cp "$src/src/gumbo.h" "$src/src/tag_enum.h" "$prefix/include/"
  local version; version="$(sed -n 's/^AC_INIT(\[gumbo\], \[\([^]]*\)\].*/\1/p' "$src/configure.ac")"
  cat >"$prefix/lib/pkgconfig/gumbo.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: gumbo
Description: HTML5 parser
Version: ${version:-0.10.1}
Libs: -L\${libdir} -lgumbo
Cflags: -I\${includedir}
EOF
}

build_ffmpeg() {
  local src b=$work/build/ffmpeg
  src="$(unpack ffmpeg)"
  mkdir -p "$b"
  # Only what the check and the TS/AAC to MP4 join use; the decoders and
  # extract_extradata are needed for the MP4 header to be written.
  (cd "$b" && PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" nice -n 19 "$src/configure" \
    --prefix="$prefix" --enable-cross-compile --target-os=mingw32 --arch=x86_64 \
    --cross-prefix="$triple-" --cc="$triple-gcc-posix" --cxx="$triple-g++-posix" \
    --pkg-config=pkg-config --enable-shared --disable-static --disable-programs --disable-doc \
    --disable-everything --disable-avdevice --disable-avfilter --disable-swscale \
    --disable-swresample --disable-postproc --disable-network --disable-debug \
    --enable-zlib --extra-cflags="-I$prefix/include" --extra-ldflags="-L$prefix/lib" \
    --enable-protocol=file,pipe --enable-demuxer=mpegts,mov,aac --enable-muxer=mp4 \
    --enable-parser=h264,aac --enable-decoder=h264,aac \
    --enable-bsf=aac_adtstoasc,extract_extradata &&
    nice -n 19 make -j"$jobs" && make install)
}

build_qtbase() {
  local src b=$work/build/qtbase
  src="$(unpack qtbase-opensource-src)"
  mkdir -p "$b"
  # Debian's tarball drops wintab.h, which tablet events need on Windows.
  (cd "$b" && nice -n 19 "$src/configure" -prefix "$prefix" -opensource -confirm-license \
    -release -shared -xplatform win32-g++ -device-option CROSS_COMPILE="$triple-" \
    -platform linux-g++ -nomake examples -nomake tests -no-opengl -no-dbus -no-openssl \
    -no-icu -no-feature-sql -no-feature-tabletevent -qt-zlib -qt-libpng -qt-libjpeg \
    -qt-pcre -qt-harfbuzz -qt-freetype &&
    nice -n 19 make -j"$jobs" && make install)
}

# A few lines that use each library, linked against the folder: proves it usable.
# Under wine64, when installed, it also runs, staged as a package would be.
build_smoke() {
  local b=$work/build/smoke wine=/usr/lib/wine/wine64 f
  cmake_cross "$here/windows-smoke" "$b" -DCMAKE_INSTALL_PREFIX="$b/unused"
  if [ ! -x "$wine" ] || ! command -v xvfb-run >/dev/null; then
    echo "wine64 or xvfb-run is not installed: linked, not run"
    return 0
  fi
  rm -rf "$b/stage" && mkdir -p "$b/stage/platforms"
  cp "$b/smoke.exe" "$prefix"/bin/*.dll "$b/stage/"
  # Qt's offscreen platform hangs under Wine; the Windows one runs on Xvfb.
  cp "$prefix/plugins/platforms/qwindows.dll" "$b/stage/platforms/"
  for f in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
    cp "$("$triple-g++-posix" -print-file-name="$f")" "$b/stage/"
  done
  WINEPREFIX="$b/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    timeout 300 xvfb-run -a "$wine" "$b/stage/smoke.exe"
}

step zlib build_zlib
step nghttp2 build_nghttp2
step curl build_curl
step gumbo build_gumbo
step ffmpeg build_ffmpeg
step qtbase build_qtbase
step smoke build_smoke

for s in "${sources[@]}"; do echo "${dsc[$s]%.dsc}"; done >"$prefix/VERSIONS"
touch "$prefix/.complete"
rm -rf "$work"
say "built in $prefix ($(du -sh "$prefix" | cut -f1)); times in $timings"
echo "$prefix"
