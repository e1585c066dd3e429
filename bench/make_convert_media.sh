#!/usr/bin/env bash
# Makes the conversion benchmark's lesson: 100 MPEG-TS segments of about 600 KiB each
# (2 s of 640x360 video at about 2.4 Mbit/s with AAC audio) and their playlist.
# Usage: make_convert_media.sh OUT_DIR
set -euo pipefail
out=${1:?usage: make_convert_media.sh OUT_DIR}
mkdir -p "$out"
ffmpeg -nostdin -hide_banner -loglevel error -y \
  -f lavfi -i "testsrc2=size=640x360:rate=25" -f lavfi -i "sine=frequency=440:sample_rate=44100" \
  -t 200 -c:v libx264 -preset ultrafast -b:v 2400k -minrate 2400k -maxrate 2400k -bufsize 1200k \
  -x264-params nal-hrd=cbr -g 50 -keyint_min 50 -sc_threshold 0 -c:a aac -b:a 64k -ac 1 \
  -f hls -hls_time 2 -hls_list_size 0 -hls_playlist_type vod \
  -hls_segment_filename "$out/seg%d.ts" "$out/index.m3u8"
