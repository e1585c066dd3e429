#!/usr/bin/env bash
# One lesson's fetch over an emulated course-site link: bench_fetch against curl with 8
# transfers in flight and against one curl over one kept-alive connection. nginx serves the
# streams from a second network namespace behind a fixed round trip, a rate limit and a
# drop-tail queue (../shared/netlink/link.sh), over plain HTTP/1.1 and over HTTPS with
# HTTP/2. Prints figures; asserts nothing.
#
#   sudo bash bench/run_link_bench.sh BUILD_DIR [REPEATS] [--streams LIST] [--links LIST] [--protos LIST]
#     BUILD_DIR  a Release build with bench_fetch built (cmake --build BUILD_DIR --target bench_fetch)
#     REPEATS    timed runs of each tool per stream and link (default 3); medians are shown
#     --streams  any of small,medium,large (default all)
#     --links    round trips in ms, any of 20,40,60 (default all)
#     --protos   any of h1,h2 (default both): plain HTTP/1.1, HTTPS with HTTP/2
#
# HTTPS uses a certificate authority made for the run. Every client runs in a mount
# namespace of its own where that authority stands in for the system's bundle, so nothing
# else on the machine trusts it and the tools need no option for it.
# Needs root (namespaces, tun devices), iproute2 (ip, nstat), nginx with http_v2, curl,
# openssl, util-linux (unshare, mount), GNU time (/usr/bin/time, package "time"), coreutils
# timeout and a C compiler (link.sh builds its packet forwarder). Benchmarks only: never from tests or CI, since it changes the machine's
# network namespaces. The link scripts are looked for in "$repo/../shared/netlink";
# KORV_NETLINK_DIR=dir overrides that. LINK_BENCH_RUN_TIMEOUT (seconds, default 300) bounds
# each timed run. LINK_BENCH_CC=reno (any name in
# /proc/sys/net/ipv4/tcp_allowed_congestion_control) sets the namespaces' TCP congestion
# control; they start with the host's.
set -euo pipefail
source "$(dirname "$0")/nginx_conf.sh"

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
me=${0##*/}

usage() { sed -n '8,13p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

stream_filter="small,medium,large" link_filter="20,40,60" proto_filter="h1,h2" positional=()
while (($#)); do
  case $1 in
    --streams) stream_filter=${2:?--streams needs a list}; shift 2 ;;
    --streams=*) stream_filter=${1#*=}; shift ;;
    --links) link_filter=${2:?--links needs a list}; shift 2 ;;
    --links=*) link_filter=${1#*=}; shift ;;
    --protos) proto_filter=${2:?--protos needs a list}; shift 2 ;;
    --protos=*) proto_filter=${1#*=}; shift ;;
    -h | --help) usage ;;
    -*) echo "$me: unknown option $1" >&2; usage ;;
    *) positional+=("$1"); shift ;;
  esac
done
((${#positional[@]} >= 1 && ${#positional[@]} <= 2)) || usage
build=${positional[0]} repeats=${positional[1]:-3}
[[ $repeats =~ ^[1-9][0-9]*$ ]] || { echo "$me: REPEATS must be a positive number" >&2; exit 2; }

if [[ $(id -u) -ne 0 ]]; then
  echo "$me: needs root: it makes network namespaces and tun devices (sudo bash $0 ...)" >&2
  exit 1
fi

# name:segments:bytes-per-segment
all_streams=(small:400:$((32 * 1024)) medium:100:$((600 * 1024)) large:12:$((4 * 1024 * 1024)))
# round-trip-ms:one-way-ms:Mbit/s (link.sh takes the one-way delay)
all_links=(20:10:100 40:20:50 60:30:100)
# name:base address
all_protos=(h1:http://10.77.0.2:8077 h2:https://10.77.0.2:8443)

pick() {  # filter-list entry...: the entries whose first field is in the comma list
  local filter=",$1," entry; shift
  for entry; do [[ $filter == *",${entry%%:*},"* ]] && echo "$entry"; done
  return 0
}
mapfile -t streams < <(pick "$stream_filter" "${all_streams[@]}")
mapfile -t links < <(pick "$link_filter" "${all_links[@]}")
((${#streams[@]})) || { echo "$me: no stream matches '$stream_filter' (small, medium, large)" >&2; exit 2; }
((${#links[@]})) || { echo "$me: no link matches '$link_filter' (20, 40, 60)" >&2; exit 2; }
mapfile -t protos < <(pick "$proto_filter" "${all_protos[@]}")
((${#protos[@]})) || { echo "$me: no protocol matches '$proto_filter' (h1, h2)" >&2; exit 2; }

bench=$(cd "$build" 2>/dev/null && pwd)/bench/bench_fetch
if [[ ! -x $bench ]]; then
  echo "$me: no $build/bench/bench_fetch: cmake --build $build --target bench_fetch" >&2
  exit 1
fi
build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
[[ $build_type == Release ]] || echo "$me: warning: $build is a '${build_type:-unknown}' build, not Release" >&2

netlink=${KORV_NETLINK_DIR:-$repo/../shared/netlink}
missing=()
[[ -x $netlink/link.sh ]] || missing+=("link.sh in $netlink (set KORV_NETLINK_DIR)")
for tool in ip:iproute2 nstat:iproute2 curl:curl timeout:coreutils cc:gcc openssl:openssl \
  unshare:util-linux; do
  command -v "${tool%%:*}" >/dev/null || missing+=("${tool%%:*} (package ${tool#*:})")
done
nginx_bin=$(command -v nginx || { [[ -x /usr/sbin/nginx ]] && echo /usr/sbin/nginx; } || true)
[[ -n $nginx_bin ]] || missing+=("nginx (package nginx or nginx-light)")
if [[ -n $nginx_bin ]] && ! "$nginx_bin" -V 2>&1 | grep -q http_v2_module; then
  missing+=("an nginx with http_v2_module")
fi
ca_bundle=/etc/ssl/certs/ca-certificates.crt
[[ -f $ca_bundle ]] || missing+=("$ca_bundle to stand in for (package ca-certificates)")
/usr/bin/time -f %M true >/dev/null 2>&1 || missing+=("GNU time as /usr/bin/time (package time)")
if command -v curl >/dev/null && ! curl --help all 2>/dev/null | grep -q -- --parallel-max; then
  missing+=("a curl with --parallel-max (7.66 or later)")
fi
if ((${#missing[@]})); then
  echo "$me: this machine lacks:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi

cli=korv-cli srv=korv-srv
if ip netns list | grep -qE "^($cli|$srv)( |$)" && [[ -z ${LINK_BENCH_FORCE:-} ]]; then
  echo "$me: namespaces $cli/$srv exist already: someone may be using the link." >&2
  echo "  Bring it down with '$netlink/link.sh down' or set LINK_BENCH_FORCE=1." >&2
  exit 1
fi

run_timeout=${LINK_BENCH_RUN_TIMEOUT:-300}
work=$(mktemp -d "${TMPDIR:-/tmp}/link-bench.XXXXXX")
export NSTAT_HISTORY=$work/nstat.history
nginx_pid="" run_pid="" link_is_up=""

# shellcheck disable=SC2317  # reached through the trap
cleanup() {
  local rc=$?
  trap - EXIT INT TERM
  if [[ -n $run_pid ]]; then
    kill -TERM "$run_pid" 2>/dev/null || true
    wait "$run_pid" 2>/dev/null || true
  fi
  stop_nginx
  if [[ -n $link_is_up ]]; then
    "$netlink/link.sh" down >/dev/null 2>&1 || echo "$me: link.sh down failed" >&2
  fi
  rm -rf "$work"
  exit "$rc"
}
trap cleanup EXIT
trap 'echo "$me: interrupted" >&2; exit 130' INT TERM

stop_nginx() {
  if [[ -n $nginx_pid ]]; then
    kill -TERM "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
    nginx_pid=""
  fi
}

make_stream() {  # name segments bytes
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

base_of() {  # proto: its base address
  local p
  for p in "${all_protos[@]}"; do [[ ${p%%:*} == "$1" ]] && echo "${p#*:}"; done
  return 0
}
curl_config() {  # proto name: one url/output pair per segment, outputs in $work/out
  local seg base
  base=$(base_of "$1")
  grep '^seg' "$work/www/$2/index.m3u8" | while read -r seg; do
    echo "url = \"$base/$2/$seg\""
    echo "output = \"$work/out/$seg\""
  done
}

# An authority for this run only, and the server's certificate for 10.77.0.2 signed by it.
make_certificates() {
  local d=$work/tls
  mkdir -p "$d"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=link bench CA" \
    -keyout "$d/ca.key" -out "$d/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=10.77.0.2" \
    -keyout "$d/server.key" -out "$d/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:10.77.0.2\n' >"$d/ext.cnf"
  openssl x509 -req -days 2 -in "$d/server.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" \
    -CAcreateserial -extfile "$d/ext.cnf" -out "$d/server.pem" 2>/dev/null
}

echo "making streams in $work" >&2
for s in "${streams[@]}"; do
  IFS=: read -r name count size <<<"$s"
  make_stream "$name" "$count" "$size"
  for p in "${protos[@]}"; do curl_config "${p%%:*}" "$name" >"$work/${p%%:*}-$name.cfg"; done
done
make_certificates

start_nginx() {
  local tls=$work/tls
  write_nginx_conf "$work/nginx" "$work/www" "10.77.0.2:8077" \
    "listen 10.77.0.2:8443 ssl http2; ssl_certificate $tls/server.pem; ssl_certificate_key $tls/server.key;"
  ip netns exec "$srv" "$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" \
    -e "$work/nginx/error.log" &
  nginx_pid=$!
  local first=${streams[0]%%:*} p _ up
  for p in "${protos[@]}"; do
    up=""
    for _ in $(seq 50); do
      in_cli curl -sf --max-time 2 -o /dev/null "${p#*:}/$first/index.m3u8" && up=1 && break
      kill -0 "$nginx_pid" 2>/dev/null || break
      sleep 0.1
    done
    [[ -n $up ]] && continue
    echo "$me: nginx did not answer on ${p#*:} inside $srv:" >&2
    cat "$work/nginx/error.log" >&2 2>/dev/null || true
    return 1
  done
}

# Inside the client namespace, with the run's authority in place of the system's bundle.
cli_cmd=(ip netns exec "$cli" env -u http_proxy -u HTTP_PROXY -u all_proxy -u ALL_PROXY
  unshare -m sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' "$work/tls/ca.pem" "$ca_bundle")
in_cli() { "${cli_cmd[@]}" "$@"; }
passive_opens() { ip netns exec "$srv" nstat -az TcpPassiveOpens | awk '$1 == "TcpPassiveOpens" {print $2}'; }
out_bytes() { find "$work/out" -type f -printf '%s\n' 2>/dev/null | awk '{s += $1} END {print s + 0}'; }
median() { sort -g | awk '{v[NR] = $1} END {if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p"; }

# The client's round trip as TCP sees it: the fastest of a few connects.
measured_rtt_ms() {
  local _
  for _ in 1 2 3 4 5; do
    in_cli curl -s -o /dev/null --max-time 5 -w '%{time_connect}\n' "$(base_of h1)/${streams[0]%%:*}/index.m3u8" || true
  done | sort -g | head -1 | awk '{printf "%.1f", $1 * 1000}'
}

# Times one whole process from start to exit; sets run_s, run_tcp, run_peak_mib, run_line.
# The run goes in the background so that Ctrl-C reaches the trap at once.
timed_run() {  # tool proto stream expected-bytes
  local tool=$1 proto=$2 name=$3 expected=$4 t0 t1 before after rc=0 got
  rm -rf "$work/out"
  mkdir -p "$work/out"
  sync
  local cmd=()
  case $tool in
    korvane) cmd=("$bench" "$(base_of "$proto")/$name/index.m3u8" "$work/out") ;;
    curl8) cmd=(curl -s -S -f -Z --parallel-max 8 -K "$work/$proto-$name.cfg") ;;
    curl1) cmd=(curl -s -S -f -K "$work/$proto-$name.cfg") ;;
    streamlink) cmd=(streamlink --loglevel error --stream-segment-threads 10 -f
      -o "$work/out/lesson.ts" "hls://$(base_of "$proto")/$name/index.m3u8" best) ;;
  esac
  before=$(passive_opens)
  t0=$EPOCHREALTIME
  timeout -k 5 "$run_timeout" "${cli_cmd[@]}" /usr/bin/time -o "$work/time" -f %M "${cmd[@]}" \
    >"$work/stdout" 2>"$work/stderr" &
  run_pid=$!
  wait "$run_pid" || rc=$?
  run_pid=""
  t1=$EPOCHREALTIME
  after=$(passive_opens)
  run_s=$(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", b - a}')
  run_tcp=$((after - before))
  run_peak_mib=$(awk 'END {printf "%.1f", $1 / 1024}' "$work/time" 2>/dev/null || echo 0)
  run_line=$(cat "$work/stdout")
  got=$(out_bytes)
  # bench_fetch leaves the joined lesson; curl leaves the segments. Both add up to the stream.
  [[ $tool == korvane ]] && got=$(echo "$run_line" | field bytes) && got=${got:-no}
  if ((rc != 0)) || [[ $got != "$expected" ]]; then
    ((rc == 124)) && echo "  timed out after ${run_timeout} s" >&2
    echo "  $tool $proto $name failed: exit $rc, $got of $expected bytes" >&2
    sed 's/^/    /' "$work/stderr" | tail -5 >&2
    return 1
  fi
  rm -rf "$work/out"
}

declare -A secs tcps peaks joins fails
tools=(korvane curl8 curl1)
# A general stream downloader as a further peer, where the machine has it (Debian: streamlink).
command -v streamlink >/dev/null && tools+=(streamlink)
for l in "${links[@]}"; do
  IFS=: read -r rtt one_way mbit <<<"$l"
  per_link_max=$((repeats * ${#protos[@]} * ${#streams[@]} * ${#tools[@]} * (run_timeout + 10) + 120))
  link_is_up=1
  LINK_MAX_S=${LINK_MAX_S:-$per_link_max} "$netlink/link.sh" up "$one_way" "$mbit" >&2
  if [[ -n ${LINK_BENCH_CC:-} ]]; then
    for ns in "$cli" "$srv"; do
      ip netns exec "$ns" sysctl -qw net.ipv4.tcp_congestion_control="$LINK_BENCH_CC" 2>/dev/null || {
        echo "$me: a namespace may use only these: $(cat /proc/sys/net/ipv4/tcp_allowed_congestion_control)" >&2
        exit 1
      }
    done
  fi
  start_nginx
  echo "link ${rtt} ms / ${mbit} Mbit/s: connect takes $(measured_rtt_ms) ms," \
    "congestion control $(ip netns exec "$cli" sysctl -n net.ipv4.tcp_congestion_control)" >&2
  for ((r = 1; r <= repeats; r++)); do
    for p in "${protos[@]}"; do
      proto=${p%%:*}
      for s in "${streams[@]}"; do
        IFS=: read -r name count size <<<"$s"
        key="$rtt|$proto|$name"
        # Rotate who goes first so that no tool always meets the same neighbour's noise.
        for ((i = 0; i < ${#tools[@]}; i++)); do
          tool=${tools[(i + r - 1) % ${#tools[@]}]}
          if timed_run "$tool" "$proto" "$name" $((count * size)); then
            secs[$key|$tool]+="$run_s "
            tcps[$key|$tool]+="$run_tcp "
            [[ $tool == korvane ]] && peaks[$key]+="$run_peak_mib " && joins[$key]+="$(echo "$run_line" | field join_s) "
            echo "  ${rtt}ms $proto $name round $r $tool: ${run_s} s, tcp $run_tcp, peak ${run_peak_mib} MiB" \
              "${run_line:+(phases: $(echo "$run_line" | grep -o 'playlist_s=.*'))}" >&2
          else
            fails[$key|$tool]=$((${fails[$key|$tool]:-0} + 1))
          fi
        done
      done
    done
  done
  stop_nginx
  "$netlink/link.sh" down >&2
  link_is_up=""
done

nonblank() { tr ' ' '\n' <<<"${1:-}" | { grep . || true; }; }
med() { nonblank "${1:-}" | median; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {if (a != "" && b > 0) printf "%.2f", a / b; else print "-"}'; }
span() { nonblank "${1:-}" | sort -g | uniq | paste -sd/; }

echo
printf '%-12s %-5s %-7s %9s %8s %8s %8s %7s %7s %7s %7s %8s %8s %8s %7s\n' link proto stream korvane_s \
  curl8_s curl1_s stream_s k/c8 k/sl k/c1 wire_s korv_tcp curl8_tcp peak_mib join_s
for l in "${links[@]}"; do
  IFS=: read -r rtt one_way mbit <<<"$l"
  for p in "${protos[@]}"; do
  proto=${p%%:*}
  for s in "${streams[@]}"; do
    IFS=: read -r name count size <<<"$s"
    key="$rtt|$proto|$name"
    k=$(med "${secs[$key|korvane]:-}") c8=$(med "${secs[$key|curl8]:-}") c1=$(med "${secs[$key|curl1]:-}")
    sl=$(med "${secs[$key|streamlink]:-}")
    wire=$(awk -v b=$((count * size)) -v m="$mbit" 'BEGIN {printf "%.2f", b * 8 / (m * 1e6)}')
    kt=$(span "${tcps[$key|korvane]:-}") ct=$(span "${tcps[$key|curl8]:-}")
    peak=$(nonblank "${peaks[$key]:-}" | sort -g | tail -1) join=$(med "${joins[$key]:-}")
    printf '%-12s %-5s %-7s %9s %8s %8s %8s %7s %7s %7s %7s %8s %8s %8s %7s\n' "${rtt}ms/${mbit}M" "$proto" \
      "$name" "${k:--}" "${c8:--}" "${c1:--}" "${sl:--}" "$(ratio "$k" "$c8")" "$(ratio "$k" "$sl")" \
      "$(ratio "$k" "$c1")" "$wire" \
      "${kt:--}" "${ct:--}" "${peak:--}" "${join:--}"
  done
  done
done
echo "(medians of $repeats runs per tool, whole process from start to exit, runs alternated;"
echo " h1: plain HTTP/1.1; h2: HTTPS with HTTP/2 (curl multiplexes its transfers there too);"
echo " k/c8, k/c1: korvane over curl -Z --parallel-max 8 and over one curl on one connection;"
echo " stream_s, k/sl: streamlink with 10 segment threads, where installed, and korvane over it;"
echo " wire_s: the stream's bytes at the link rate; tcp: connections the server accepted per run;"
echo " peak_mib: korvane's largest peak resident memory; join_s: its join phase, inside korvane_s)"
failed=0
for key in "${!fails[@]}"; do
  echo "failed runs, left out of the medians: ${key//|/ } x${fails[$key]}"
  failed=1
done
exit "$failed"
