#!/usr/bin/env bash
# Makes the demo site's video streams: a few seconds of test picture with a tone each,
# cut into one-second MPEG-TS segments with an HLS media playlist.
# Usage: make_demo_media.sh OUT_DIR   (writes OUT_DIR/s1, s2, s3)
set -euo pipefail
out=${1:?usage: make_demo_media.sh OUT_DIR}
command -v ffmpeg >/dev/null || { echo "make_demo_media.sh: ffmpeg is missing" >&2; exit 1; }

# Debian's ffmpeg has libx264 and aac; MPEG-2 is the fallback that every build has.
# (Read whole first: grep -q quitting early would fail the pipe under pipefail.)
encoders=$(ffmpeg -hide_banner -encoders 2>/dev/null || true)
if grep -q ' libx264 ' <<<"$encoders"; then
  codecs=(-c:v libx264 -preset veryfast -crf 32 -pix_fmt yuv420p -c:a aac -b:a 48k)
else
  codecs=(-c:v mpeg2video -q:v 12 -c:a mp2 -b:a 64k)
fi

pictures=("testsrc=size=320x240:rate=25" "testsrc2=size=320x240:rate=25" "smptebars=size=320x240:rate=25")
tones=(440 660 880)

tmp="$out.tmp"
rm -rf "$tmp"
mkdir -p "$tmp"
for i in 0 1 2; do
  dir="$tmp/s$((i + 1))"
  mkdir -p "$dir"
  # A key frame every second, so every segment starts with one and lasts a second.
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "${pictures[$i]}" -f lavfi -i "sine=frequency=${tones[$i]}:sample_rate=44100" \
    -t 4 "${codecs[@]}" -g 25 -keyint_min 25 -sc_threshold 0 -ac 1 \
    -f hls -hls_time 1 -hls_list_size 0 -hls_playlist_type vod \
    -hls_segment_filename "$dir/seg%d.ts" "$dir/index.m3u8"
done
rm -rf "$out"
mv "$tmp" "$out"
