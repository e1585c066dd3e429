#!/usr/bin/env bash
# Stream-fetch benchmark: bench_fetch (segments in flight), bench_fetch --one-at-a-time and
# the same lesson by hand (one curl over one connection into a cache folder, cat into one
# file, fdatasync, remove the cache), served by a local nginx. Prints figures; asserts nothing.
#   bench/run_fetch_bench.sh [build-dir] [rounds]
set -euo pipefail
source "$(dirname "$0")/nginx_conf.sh"

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-5}
bench="$build/bench/bench_fetch"
if [[ ! -x $bench ]]; then
  echo "no $bench: cmake --build $build --target bench_fetch" >&2
  exit 1
fi

if ! command -v nginx >/dev/null && [[ ! -x /usr/sbin/nginx ]]; then
  echo "installing nginx" >&2
  apt-get update -qq >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nginx-light >/dev/null 2>&1 ||
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq nginx >/dev/null
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /tmp/fetch-bench.XXXXXX)
nginx_pid=""
cleanup() {
  if [[ -n $nginx_pid ]]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

# name count bytes-per-segment
make_stream() {
  local dir="$work/www/$1" count=$2 size=$3 i
  mkdir -p "$dir"
  {
    echo "#EXTM3U"
    echo "#EXT-X-VERSION:3"
    echo "#EXT-X-TARGETDURATION:4"
    echo "#EXT-X-MEDIA-SEQUENCE:0"
    for ((i = 0; i < count; i++)); do
      echo "#EXTINF:4.000,"
      printf 'seg%05d.ts\n' "$i"
    done
    echo "#EXT-X-ENDLIST"
  } >"$dir/index.m3u8"
  # One random blob cut into seg00000.ts, seg00001.ts, ...: no process per segment.
  head -c $((count * size)) /dev/urandom |
    (cd "$dir" && split -a 5 -d -b "$size" --additional-suffix=.ts - seg)
}

echo "making streams in $work" >&2
make_stream many-small 2000 $((32 * 1024))
make_stream few-large 50 $((4 * 1024 * 1024))
make_stream medium 100 $((600 * 1024))
streams="many-small few-large medium"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1]); s.close()')
write_nginx_conf "$work/nginx" "$work/www" "127.0.0.1:$port" "location = /status { stub_status; }"
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 50); do
  curl -sf -o /dev/null "http://127.0.0.1:$port/few-large/index.m3u8" && break
  sleep 0.1
done
base="http://127.0.0.1:$port"

# One curl, one connection, one file per segment.
curl_config() {
  local name=$1 out=$2 seg
  for seg in $(grep '^seg' "$work/www/$name/index.m3u8"); do
    echo "url = \"$base/$name/$seg\""
    echo "output = \"$out/$seg\""
  done
}
for name in $streams; do
  curl_config "$name" "$work/curl-out" >"$work/$name.cfg"
done

now() { date +%s.%N; }
# Connections nginx has accepted so far; each look adds one of its own.
accepts() { curl -s "$base/status" | awk 'NR == 3 {print $1}'; }
median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p"; }

declare -A bench_times serial_times curl_times hand_times hand_ratios peaks conns tcps fetch_times join_times cleanup_times
for ((r = 1; r <= rounds; r++)); do
  for name in $streams; do
    root="$work/root"
    rm -rf "$root" "$work/curl-out"
    sync
    a0=$(accepts)
    line=$("$bench" "$base/$name/index.m3u8" "$root")
    line_fast=$line
    tcp=$(($(accepts) - a0 - 1))
    echo "round $r $name bench_fetch: $line tcp_total=$tcp"
    tcps[$name]+="$tcp "
    bench_times[$name]+="$(echo "$line" | field seconds) "
    peaks[$name]+="$(echo "$line" | field peak_mib) "
    conns[$name]+="$(echo "$line" | field connections) "
    fetch_times[$name]+="$(echo "$line" | field segments_s) "
    join_times[$name]+="$(echo "$line" | field join_s) "
    cleanup_times[$name]+="$(echo "$line" | field cleanup_s) "
    rm -rf "$root"

    sync
    line=$("$bench" "$base/$name/index.m3u8" "$root" --one-at-a-time)
    echo "round $r $name bench_fetch --one-at-a-time: $line"
    serial_times[$name]+="$(echo "$line" | field seconds) "
    rm -rf "$root"

    # By hand: curl-out is the cache folder; the zero-padded names glob in playlist order.
    mkdir -p "$work/curl-out" "$work/hand"
    sync
    t0=$(now)
    curl -s -f -K "$work/$name.cfg" -w '%{num_connects}\n' >"$work/curl-connects"
    t1=$(now)
    cat "$work"/curl-out/seg*.ts >"$work/hand/lesson.mp4"
    sync --data "$work/hand/lesson.mp4"
    rm -rf "$work/curl-out"
    t2=$(now)
    secs=$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')
    hand=$(awk -v a="$t0" -v b="$t2" 'BEGIN {print b - a}')
    echo "round $r $name by hand: seconds=$(printf '%.3f' "$hand") curl_s=$(printf '%.3f' "$secs") connections=$(awk '{s+=$1} END {print s}' "$work/curl-connects")"
    curl_times[$name]+="$secs "
    hand_times[$name]+="$hand "
    hand_ratios[$name]+="$(awk -v b="$(echo "$line_fast" | field seconds)" -v c="$hand" 'BEGIN {print b / c}') "
    rm -rf "$work/hand"
  done
done

echo
printf '%-11s %9s %9s %9s %7s %9s %7s %12s %12s %9s %11s %7s %9s\n' stream bench_s serial_s hand_s ratio \
  curl_s ratio peak_mib_max connections tcp_total segments_s join_s cleanup_s
for name in $streams; do
  b=$(tr ' ' '\n' <<<"${bench_times[$name]}" | grep . | median)
  s=$(tr ' ' '\n' <<<"${serial_times[$name]}" | grep . | median)
  c=$(tr ' ' '\n' <<<"${curl_times[$name]}" | grep . | median)
  h=$(tr ' ' '\n' <<<"${hand_times[$name]}" | grep . | median)
  hr=$(tr ' ' '\n' <<<"${hand_ratios[$name]}" | grep . | median)
  e=$(tr ' ' '\n' <<<"${cleanup_times[$name]}" | grep . | median)
  p=$(tr ' ' '\n' <<<"${peaks[$name]}" | grep . | sort -g | tail -1)
  k=$(tr ' ' '\n' <<<"${conns[$name]}" | grep . | sort -u | paste -sd/)
  t=$(tr ' ' '\n' <<<"${tcps[$name]}" | grep . | sort -u | paste -sd/)
  f=$(tr ' ' '\n' <<<"${fetch_times[$name]}" | grep . | median)
  j=$(tr ' ' '\n' <<<"${join_times[$name]}" | grep . | median)
  printf '%-11s %9.3f %9.3f %9.3f %7.2f %9.3f %7.2f %12s %12s %9s %11.3f %7.3f %9.3f\n' "$name" "$b" "$s" \
    "$h" "$hr" "$c" "$(awk -v b="$b" -v c="$c" 'BEGIN {print b / c}')" \
    "$p" "$k" "$t" "$f" "$j" "$e"
done
echo "(medians of $rounds rounds; serial_s: bench_fetch --one-at-a-time; hand_s: curl into a cache"
echo " folder, cat into one file, fdatasync, remove the cache; curl_s: its curl part alone;"
echo " ratio after hand_s: median of bench_s / hand_s taken round by round; after curl_s: of the medians;"
echo " connections: the segment session's, per lesson; tcp_total:"
echo " all connections nginx accepted during one bench_fetch run, playlist included;"
echo " segments_s, join_s and cleanup_s (record line and cache emptying): bench_fetch phases)"
