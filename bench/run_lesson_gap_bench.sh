#!/usr/bin/env bash
# A batch of demo lessons through the window over an emulated line (20 ms one way,
# 100 Mbit/s by default): bench_lesson_gap from the click on 开始下载 to the summary, with the
# next lesson's page, playlist and first segments fetched while a lesson's last segments come
# in ("ahead") and one lesson after another ("one-by-one"), runs alternated. Prints the medians against
# the line's limit: the saved lessons' bytes at the line's rate plus three round trips a
# lesson (its page, its playlist, its first segments). Asserts nothing.
#
#   sudo bash bench/run_lesson_gap_bench.sh BUILD_DIR [LESSONS] [REPEATS] [ONE_WAY_MS] [MBIT]
#     LESSONS  demo lessons in the batch (default 50)
#     REPEATS  timed runs of each mode (default 3); medians are shown
#
# Needs root (link.sh: namespaces and tun devices), curl, and a Release build with
# bench_lesson_gap, korvane-demo-site and demo_media. Benchmarks only, never from tests or
# CI. The link scripts are looked for in "$repo/../shared/netlink"; KORV_NETLINK_DIR
# overrides that.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
me=${0##*/}
build=$(cd "${1:?usage: $me BUILD_DIR [LESSONS] [REPEATS] [ONE_WAY_MS] [MBIT]}" && pwd)
lessons=${2:-50} repeats=${3:-3} one_way=${4:-20} mbit=${5:-100}
netlink=${KORV_NETLINK_DIR:-$repo/../shared/netlink}
driver=$build/bench/bench_lesson_gap site_bin=$build/tools/korvane-demo-site
[[ $(id -u) -eq 0 ]] || { echo "$me: needs root (sudo bash $0 ...)" >&2; exit 1; }
[[ -x $driver && -x $site_bin && -d $build/tools/media ]] || {
  echo "$me: build bench_lesson_gap, korvane-demo-site and demo_media in $build first" >&2; exit 1; }
if ip netns list | grep -qE '^korv-(cli|srv)( |$)'; then
  echo "$me: the link's namespaces exist already: someone may be using it" >&2
  exit 1
fi

work=$(mktemp -d /tmp/korv-lesson-gap.XXXXXX)
site_pid="" link_is_up=""
cleanup() {
  [[ -n $site_pid ]] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null || true
  [[ -n $link_is_up ]] && bash "$netlink/link.sh" down >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

LINK_MAX_S=${LINK_MAX_S:-$((repeats * 2 * 300 + 120))} bash "$netlink/link.sh" up "$one_way" "$mbit" >&2
link_is_up=1
port=8809 base=http://10.77.0.2:8809
ip netns exec korv-srv "$site_bin" --host 10.77.0.2 --port $port --fast --media "$build/tools/media" \
  >"$work/site.log" 2>&1 &
site_pid=$!
up=""
for _ in $(seq 100); do
  ip netns exec korv-cli curl -s -o /dev/null --max-time 2 "$base/" && up=1 && break
  sleep 0.1
done
[[ -n $up ]] || { echo "$me: the demo site did not answer:" >&2; cat "$work/site.log" >&2; exit 1; }

# A home of its own for each run: no settings, kept rows or cache of an earlier one.
run() {  # mode: one timed batch; prints the driver's line
  local home
  home=$(mktemp -d "$work/home.XXXXXX")
  ip netns exec korv-cli env -u http_proxy -u HTTP_PROXY -u all_proxy -u ALL_PROXY \
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home" QT_QPA_PLATFORM=offscreen \
    KORVANE_BASE_URL="$base" timeout -k 5 600 "$driver" "$lessons" "$1" 2>>"$work/driver.log"
  rm -rf "$home"
}
field() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p"; }
median() { sort -g | awk '{v[NR] = $1} END {if (NR) print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

declare -A secs
bytes="" failed=0
modes=(ahead one-by-one)
for ((r = 1; r <= repeats; r++)); do
  for ((i = 0; i < 2; i++)); do
    mode=${modes[(i + r - 1) % 2]}
    if line=$(run "$mode"); then
      secs[$mode]+="$(echo "$line" | field batch_s) "
      bytes=$(echo "$line" | field bytes)
      echo "  round $r $mode: $line" >&2
    else
      echo "  round $r $mode failed: $line" >&2
      tail -5 "$work/driver.log" >&2
      failed=1
    fi
  done
done

ahead=$(tr ' ' '\n' <<<"${secs[ahead]:-}" | grep . | median || true)
one=$(tr ' ' '\n' <<<"${secs[one-by-one]:-}" | grep . | median || true)
read -r wire trips limit < <(awk -v b="${bytes:-0}" -v m="$mbit" -v n="$lessons" -v d="$one_way" \
  'BEGIN {w = b * 8 / (m * 1e6); t = n * 3 * 2 * d / 1000; printf "%.2f %.2f %.2f\n", w, t, w + t}')
echo
printf '%-22s %10s %14s %10s %12s %12s\n' line lessons bytes ahead_s one_by_one_s limit_s
printf '%-22s %10s %14s %10s %12s %12s\n' "${one_way} ms / ${mbit} Mbit/s" "$lessons" "${bytes:--}" \
  "${ahead:--}" "${one:--}" "$limit"
awk -v a="${ahead:-0}" -v o="${one:-0}" -v l="$limit" -v w="$wire" -v t="$trips" 'BEGIN {
  printf "(medians of the runs, from the click to the summary; limit: %.2f s of bytes plus %.2f s of\n", w, t
  printf " three round trips a lesson; ahead over the limit x%.2f, one-by-one x%.2f; bar: x1.30)\n", a / l, o / l
}'
exit "$failed"
