#!/usr/bin/env bash
# Makes the demo site's video streams: test pictures with a tone, cut into MPEG-TS
# segments with an HLS media playlist, one folder per stream.
# Usage: make_demo_media.sh OUT_DIR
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

tmp="$out.tmp"
rm -rf "$tmp"
mkdir -p "$tmp"

# make_stream NAME PICTURE TONE_HZ SECONDS SEGMENT_SECONDS
make_stream() {
  local dir="$tmp/$1" rate=25
  mkdir -p "$dir"
  # A key frame at every segment start, so every segment lasts exactly its length.
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "$2" -f lavfi -i "sine=frequency=$3:sample_rate=44100" \
    -t "$4" "${codecs[@]}" -g $(($5 * rate)) -keyint_min $(($5 * rate)) -sc_threshold 0 -ac 1 \
    -f hls -hls_time "$5" -hls_list_size 0 -hls_playlist_type vod \
    -hls_segment_filename "$dir/seg%d.ts" "$dir/index.m3u8"
}

# One line per stream; the demo site hands the streams out to its lessons in turn.
make_stream s1 "testsrc=size=320x240:rate=25" 440 4 1
make_stream s2 "testsrc2=size=320x240:rate=25" 660 4 1
make_stream s3 "smptebars=size=320x240:rate=25" 880 4 1
make_stream t1 "testsrc2=size=256x144:rate=25" 523 150 2
make_stream t2 "testsrc=size=256x144:rate=25" 587 120 2
make_stream t3 "smptehdbars=size=256x144:rate=25" 659 180 2

rm -rf "$out"
mv "$tmp" "$out"
