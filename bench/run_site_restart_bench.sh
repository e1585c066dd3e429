#!/usr/bin/env bash
# The course site restarted under a batch left to run: LESSONS demo lessons fetched by
# bench_overnight from the demo site (its home-line pace, about 4 Mbit/s a connection) on
# 127.0.0.1, once undisturbed and once with the site killed (SIGKILL: the transfers in flight
# are cut, as by a crash or a router reboot, where a stop would let them end) while a lesson's
# segments are on their way and started again AWAY_S seconds later, twice; nobody answers
# anything. Checks that every lesson is saved, byte-identical to the undisturbed run's, and
# that the console equals the undisturbed run's line for line; prints both wall times.
#
#   bash bench/run_site_restart_bench.sh BUILD_DIR [LESSONS] [AWAY_S]
#     LESSONS  demo lessons in the batch (default 12)
#     AWAY_S   how long the site stays away each time (default 60)
#
# Needs curl and a build with bench_overnight, korvane-demo-site and the demo media.
# Benchmarks only, never from tests or CI.
set -euo pipefail
build=$(cd "${1:?usage: run_site_restart_bench.sh BUILD_DIR [LESSONS] [AWAY_S]}" && pwd)
lessons=${2:-12} away_s=${3:-60}
driver=$build/bench/bench_overnight site_bin=$build/tools/korvane-demo-site
[[ -x $driver && -x $site_bin && -d $build/tools/media ]] || {
  echo "build bench_overnight, korvane-demo-site and demo_media in $build first" >&2; exit 1; }

work=$(mktemp -d /tmp/korv-restart.XXXXXX)
site_pid=
stop_site() {  # [SIGNAL]
  [[ -n $site_pid ]] || return 0
  kill "-${1:-TERM}" "$site_pid" 2>/dev/null || true
  wait "$site_pid" 2>/dev/null || true
  site_pid=
}
trap stop_site EXIT

port=0
start_site() {
  "$site_bin" --port "$port" --media "$build/tools/media" >"$work/site.out" 2>>"$work/site.log" &
  site_pid=$!
  for _ in $(seq 100); do
    if [[ $port == 0 ]]; then
      port=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/site.out" | head -n1 | cut -d: -f2 || true)
      [[ -n $port ]] || port=0
    fi
    [[ $port != 0 ]] && curl -s -o /dev/null "http://127.0.0.1:$port/" && return 0
    sleep 0.1
  done
  echo "the demo site did not start" >&2
  exit 1
}
start_site
base=http://127.0.0.1:$port

# Lessons of 三年级, week after week, as the week pages list them.
: >"$work/paths"
for week in $(seq 1 30); do
  curl -s "$base/tbkt/tbktxx3$week/index.html" | grep -o '/tbkt/tbktxx3/[^"]*\.html' \
    >>"$work/paths" || true
  (($(sort -u "$work/paths" | wc -l) >= lessons)) && break
done
mapfile -t paths < <(awk '!seen[$0]++' "$work/paths" | head -n "$lessons")
((${#paths[@]} == lessons)) || { echo "the demo site lists only ${#paths[@]} lessons" >&2; exit 1; }

run() {  # name: the driver over that run's own tree
  mkdir -p "$work/$1"
  "$driver" "$base" "$work/$1/root" "$work/$1/rows.json" "$work/$1/bytes" "${paths[@]}" \
    >"$work/$1/console" 2>"$work/$1/driver.log"
}

start=$(date +%s.%N)
run clean || echo "the undisturbed run left lessons unsaved" >&2
clean_s=$(echo "$(date +%s.%N) - $start" | bc)
echo "undisturbed: $lessons lessons in ${clean_s} s"

# The site goes when lesson k has printed its first segment line: its first segment is on its
# way, alone or with the next ones; k at a third and at two thirds of the batch.
first=$(((lessons + 2) / 3)) second=$(((2 * lessons + 2) / 3))
in_lesson() {  # K: whether lesson K has begun its segments
  awk -v k="$1" '/^开始下载:/{n++} n==k && /^正在下载第1个分段$/{hit=1} END{exit !hit}' \
    "$work/faults/console" 2>/dev/null
}
mkdir -p "$work/faults"
: >"$work/faults/console"
start=$(date +%s.%N)
run faults &
driver_pid=$!
stops=0
for k in "$first" "$second"; do
  until in_lesson "$k" || ! kill -0 "$driver_pid" 2>/dev/null; do sleep 0.02; done
  kill -0 "$driver_pid" 2>/dev/null || break
  stop_site KILL
  stops=$((stops + 1))
  echo "site killed during lesson $k at $(echo "$(date +%s.%N) - $start" | bc) s"
  sleep "$away_s"
  start_site
done
status=0
wait "$driver_pid" || status=$?
faults_s=$(echo "$(date +%s.%N) - $start" | bc)

same=0 differ=0
for f in "$work/clean/root/三年级"/*.mp4; do
  if cmp -s "$f" "$work/faults/root/三年级/${f##*/}"; then same=$((same + 1)); else differ=$((differ + 1)); fi
done
echo "with the site away ${away_s} s, ${stops} times: ${faults_s} s; $same of $lessons lessons" \
  "byte-identical, $differ not (driver status $status)"
echo "lines telling the site was away: $(grep -c "line down" "$work/faults/driver.log" || true)"
grep "failed:" "$work/faults/driver.log" || echo "no lesson failed"
if cmp -s "$work/clean/console" "$work/faults/console"; then
  echo "console: equal to the undisturbed run's ($(wc -l <"$work/clean/console") lines)"
  console_same=1
else
  echo "console differs from the undisturbed run's:"
  diff "$work/clean/console" "$work/faults/console" | head -n 20
  console_same=0
fi
ok=1
((same == lessons && stops == 2 && status == 0 && console_same)) || ok=0
((ok)) && echo "bar met" || { echo "bar NOT met (files in $work)"; exit 1; }
rm -rf "$work"
