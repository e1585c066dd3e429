#!/usr/bin/env bash
# Installs what korvane needs to build, run and test, from Debian's archive.
set -euo pipefail
pkgs=(g++ cmake make pkg-config qtbase5-dev libcurl4-openssl-dev libgumbo-dev
      libcpp-httplib-dev libssl-dev zlib1g-dev dbus-daemon dbus-bin
      libavformat-dev libavcodec-dev libavutil-dev fonts-wqy-microhei xvfb xauth ffmpeg
      dpkg-dev desktop-file-utils appstream lintian file nginx-light openssl
      at-spi2-core python3-pyatspi dbus-daemon x11-utils orca speech-dispatcher xdotool
      e2fsprogs mount util-linux imagemagick curl)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi
