#!/usr/bin/env bash
# Makes short HLS streams of every kind the downloader handles, all cut from one clip:
#   source.mkv   the clip itself (5 s, 160x120, a key frame every second)
#   clear/       MPEG-TS segments in the clear
#   aes/         AES-128, one key, the IV written in the playlist (ffmpeg's own encryption)
#   aes_rekey/   AES-128 with a key change after two segments; the second key's segments
#                have no IV attribute, so their IV is the media sequence number
#   fmp4/        fragmented MP4 with an init section (EXT-X-MAP)
#   range/       one MPEG-TS file cut by EXT-X-BYTERANGE with offsets
#   range_fmp4/  one fragmented MP4 file: the init section and the fragments as byte ranges,
#                the fragments' offsets left out (each follows the previous one)
#   live/        the clear segments as a live event that has not ended (to be refused)
#   splice/      three 4 s streams (a, b, c), each one's clock from 0, one after the other
#                with EXT-X-DISCONTINUITY; a.m3u8, b.m3u8, c.m3u8 are the parts alone
#   hole/        a 12 s stream in 2 s segments whose third segment's payloads are garbage
#                (its TS headers intact): no picture from 0:04 to 0:06
# Usage: make_hls_fixtures.sh OUT_DIR
set -euo pipefail
out=${1:?usage: make_hls_fixtures.sh OUT_DIR}
command -v ffmpeg >/dev/null || { echo "make_hls_fixtures.sh: ffmpeg is missing" >&2; exit 1; }
command -v openssl >/dev/null || { echo "make_hls_fixtures.sh: openssl is missing" >&2; exit 1; }

tmp="$out.tmp"
rm -rf "$tmp"
mkdir -p "$tmp"/{clear,aes,aes_rekey,fmp4,range,range_fmp4,splice,hole}
ff() { ffmpeg -nostdin -hide_banner -loglevel error -y "$@"; }
hls=(-c copy -f hls -hls_time 1 -hls_list_size 0 -hls_playlist_type vod)

encoders=$(ffmpeg -hide_banner -encoders 2>/dev/null || true)
if grep -q ' libx264 ' <<<"$encoders"; then
  codecs=(-c:v libx264 -preset veryfast -crf 32 -pix_fmt yuv420p -c:a aac -b:a 32k)
else
  codecs=(-c:v mpeg2video -q:v 12 -c:a mp2 -b:a 64k)
fi
ff -f lavfi -i "testsrc2=size=160x120:rate=25" -f lavfi -i "sine=frequency=523:sample_rate=44100" \
  -t 5 "${codecs[@]}" -g 25 -keyint_min 25 -sc_threshold 0 -ac 1 "$tmp/source.mkv"
src="$tmp/source.mkv"

ff -i "$src" "${hls[@]}" -start_number 10 -hls_segment_filename "$tmp/clear/seg%d.ts" \
  "$tmp/clear/index.m3u8"

# Fixed keys: the fixtures are the same on every build.
printf '0123456789abcdef' >"$tmp/aes/key.bin"
printf 'key.bin\n%s\n' "$tmp/aes/key.bin" >"$tmp/aes.keyinfo"
ff -i "$src" "${hls[@]}" -start_number 3 -hls_key_info_file "$tmp/aes.keyinfo" \
  -hls_segment_filename "$tmp/aes/seg%d.ts" "$tmp/aes/index.m3u8"

r="$tmp/aes_rekey"
printf 'first key 16 byt' >"$r/key1.bin"
printf 'second key16byte' >"$r/key2.bin"
iv1=000102030405060708090a0b0c0d0e0f
printf 'key1.bin\n%s\n%s\n' "$r/key1.bin" "$iv1" >"$tmp/rekey.keyinfo"
ff -i "$src" "${hls[@]}" -start_number 10 -hls_key_info_file "$tmp/rekey.keyinfo" \
  -hls_segment_filename "$tmp/rekey_first_%d.ts" "$tmp/rekey_first.m3u8"
key2=$(od -An -tx1 "$r/key2.bin" | tr -d ' \n')
{
  printf '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:10\n'
  printf '#EXT-X-PLAYLIST-TYPE:VOD\n'
  printf '#EXT-X-KEY:METHOD=AES-128,URI="key1.bin",IV=0x%s\n' "$iv1"
  for n in 10 11; do
    cp "$tmp/rekey_first_$n.ts" "$r/a$n.ts"
    printf '#EXTINF:1.000000,\na%d.ts\n' "$n"
  done
  printf '#EXT-X-KEY:METHOD=AES-128,URI="key2.bin"\n'
  for n in 12 13 14; do
    openssl enc -aes-128-cbc -K "$key2" -iv "$(printf '%032x' "$n")" \
      -in "$tmp/clear/seg$n.ts" -out "$r/b$n.ts"
    printf '#EXTINF:1.000000,\nb%d.ts\n' "$n"
  done
  printf '#EXT-X-ENDLIST\n'
} >"$r/index.m3u8"

ff -i "$src" "${hls[@]}" -hls_segment_type fmp4 -hls_fmp4_init_filename init.mp4 \
  -hls_segment_filename "$tmp/fmp4/seg%d.m4s" "$tmp/fmp4/index.m3u8"

ff -i "$src" "${hls[@]}" -hls_flags single_file -hls_segment_filename "$tmp/range/all.ts" \
  "$tmp/range/index.m3u8"

ff -i "$src" "${hls[@]}" -hls_segment_type fmp4 -hls_flags single_file \
  -hls_segment_filename "$tmp/range_fmp4/all.mp4" "$tmp/range_fmp4/full.m3u8"
awk '/^#EXT-X-BYTERANGE:/ { if (seen++) sub(/@.*/, "") } { print }' \
  "$tmp/range_fmp4/full.m3u8" >"$tmp/range_fmp4/index.m3u8"
rm "$tmp/range_fmp4/full.m3u8"

mkdir -p "$tmp/live"
cp "$tmp"/clear/*.ts "$tmp/live/"
sed -e 's/^#EXT-X-PLAYLIST-TYPE:VOD/#EXT-X-PLAYLIST-TYPE:EVENT/' -e '/^#EXT-X-ENDLIST/d' \
  "$tmp/clear/index.m3u8" >"$tmp/live/index.m3u8"

ff -f lavfi -i "testsrc2=size=160x120:rate=25" -f lavfi -i "sine=frequency=523:sample_rate=44100" \
  -t 12 "${codecs[@]}" -g 25 -keyint_min 25 -sc_threshold 0 -ac 1 "$tmp/long.mkv"
hls2=(-c copy -f hls -hls_time 2 -hls_list_size 0 -hls_playlist_type vod)
for part in a b c; do
  case $part in a) at=0 ;; b) at=4 ;; c) at=8 ;; esac
  ff -ss "$at" -t 4 -i "$tmp/long.mkv" "${hls2[@]}" -hls_segment_filename "$tmp/splice/$part%d.ts" \
    "$tmp/splice/$part.m3u8"
done
{
  printf '#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n'
  for part in a b c; do
    [ "$part" = a ] || printf '#EXT-X-DISCONTINUITY\n'
    grep -E '^(#EXTINF:|[^#])' "$tmp/splice/$part.m3u8"
  done
  printf '#EXT-X-ENDLIST\n'
} >"$tmp/splice/index.m3u8"

ff -i "$tmp/long.mkv" "${hls2[@]}" -hls_segment_filename "$tmp/hole/seg%d.ts" "$tmp/hole/index.m3u8"
perl -e 'srand(31); local $/ = \188; while (<STDIN>) {
  print substr($_, 0, 4), join("", map { chr(int(rand(256))) } 1 .. length($_) - 4) }' \
  <"$tmp/hole/seg2.ts" >"$tmp/hole/garbled.ts"
mv "$tmp/hole/garbled.ts" "$tmp/hole/seg2.ts"

rm -f "$tmp"/*.keyinfo "$tmp"/rekey_first* "$tmp/long.mkv"
rm -rf "$out"
mv "$tmp" "$out"
