#!/usr/bin/env bash
# AES-128 cost: one few-large stream fetched by bench_fetch in the clear and encrypted
# (the same bytes, AES-128-CBC per segment, IV from the media sequence number), served by
# a local nginx over loopback. Prints figures and the encrypted/clear ratio; asserts nothing.
#   bench/run_aes_bench.sh [build-dir] [rounds] [segments] [bytes-per-segment]
set -euo pipefail
source "$(dirname "$0")/nginx_conf.sh"

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build-rel}
rounds=${2:-7}
count=${3:-12}
size=${4:-$((4 * 1024 * 1024))}
bench="$build/bench/bench_fetch"
if [[ ! -x $bench ]]; then
  echo "no $bench: cmake -S . -B $build -DCMAKE_BUILD_TYPE=Release &&" \
    "cmake --build $build --target bench_fetch" >&2
  exit 1
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx_bin ]] || { echo "nginx is missing (apt-get install nginx-light)" >&2; exit 1; }

work=$(mktemp -d /tmp/aes-bench.XXXXXX)
nginx_pid=""
cleanup() {
  if [[ -n $nginx_pid ]]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# The clear stream, then the same segments encrypted under one key.
clear="$work/www/clear"
enc="$work/www/aes"
mkdir -p "$clear" "$enc"
head -c $((count * size)) /dev/urandom |
  (cd "$clear" && split -a 5 -d -b "$size" --additional-suffix=.ts - seg)
head -c 16 /dev/urandom >"$enc/key.bin"
key=$(od -An -tx1 "$enc/key.bin" | tr -d ' \n')
playlist() {
  echo "#EXTM3U"
  echo "#EXT-X-VERSION:3"
  echo "#EXT-X-TARGETDURATION:4"
  echo "#EXT-X-MEDIA-SEQUENCE:0"
  [[ $1 == aes ]] && echo '#EXT-X-KEY:METHOD=AES-128,URI="key.bin"'
  for ((i = 0; i < count; i++)); do
    echo "#EXTINF:4.000,"
    printf 'seg%05d.ts\n' "$i"
  done
  echo "#EXT-X-ENDLIST"
}
playlist clear >"$clear/index.m3u8"
playlist aes >"$enc/index.m3u8"
for ((i = 0; i < count; i++)); do
  seg=$(printf 'seg%05d.ts' "$i")
  openssl enc -aes-128-cbc -K "$key" -iv "$(printf '%032x' "$i")" -in "$clear/$seg" -out "$enc/$seg"
done

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
write_nginx_conf "$work/nginx" "$work/www" "127.0.0.1:$port"
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 50); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/aes/index.m3u8" && break
  sleep 0.1
done
base="http://127.0.0.1:$port"

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p"; }

declare -A times joins peaks
for ((r = 1; r <= rounds; r++)); do
  for name in clear aes; do
    root="$work/root"
    rm -rf "$root"
    sync
    line=$("$bench" "$base/$name/index.m3u8" "$root")
    # The decrypted output must be the clear stream, or the figure means nothing.
    if [[ $r -eq 1 && $name == aes ]]; then
      cat "$clear"/seg*.ts | cmp -s - "$root/grade/bench.mp4" ||
        { echo "decrypted output differs from the clear stream" >&2; exit 1; }
    fi
    echo "round $r $name: $line"
    times[$name]+="$(echo "$line" | field seconds) "
    joins[$name]+="$(echo "$line" | field join_s) "
    peaks[$name]+="$(echo "$line" | field peak_mib) "
    rm -rf "$root"
  done
done

echo
printf '%-6s %9s %9s %9s %12s\n' stream seconds min_s join_s peak_mib_max
for name in clear aes; do
  s=$(tr ' ' '\n' <<<"${times[$name]}" | grep . | median)
  j=$(tr ' ' '\n' <<<"${joins[$name]}" | grep . | median)
  m=$(tr ' ' '\n' <<<"${times[$name]}" | grep . | sort -g | head -1)
  p=$(tr ' ' '\n' <<<"${peaks[$name]}" | grep . | sort -g | tail -1)
  printf '%-6s %9.3f %9.3f %9.3f %12s\n' "$name" "$s" "$m" "$j" "$p"
  eval "med_$name=$s min_$name=$m"
done
# The machine may be busy with other work: the best round shows the cost itself.
echo "aes/clear ratio: median $(awk -v a="$med_aes" -v c="$med_clear" 'BEGIN {printf "%.3f", a / c}')," \
  "best $(awk -v a="$min_aes" -v c="$min_clear" 'BEGIN {printf "%.3f", a / c}')" \
  "($rounds rounds, $count segments of $size bytes)"
