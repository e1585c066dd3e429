#!/usr/bin/env bash
# The overnight batch over an emulated home line: LESSONS demo lessons fetched by
# bench_overnight over a 20 ms (one way), 8 Mbit/s link, once without faults and once with
# the line cut for CUT_S seconds and the program killed (SIGKILL) and started again twice
# at random moments; nobody answers anything. Checks that every lesson is saved and
# byte-identical to the fault-free run and that the bytes received stay within 1.05 x the
# lessons' total; prints both wall times.
#
#   sudo bash bench/run_overnight_bench.sh BUILD_DIR [LESSONS] [CUT_S]
#     LESSONS  demo lessons in the batch (default 200)
#     CUT_S    length of the cut line in seconds (default 180)
#
# Needs root (link.sh: namespaces and tun devices), curl, and a build with bench_overnight,
# korvane-demo-site and the demo media. Benchmarks only, never from tests or CI. The link
# scripts are looked for in "$repo/../shared/netlink"; KORV_NETLINK_DIR overrides that.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
build=$(cd "${1:?usage: run_overnight_bench.sh BUILD_DIR [LESSONS] [CUT_S]}" && pwd)
lessons=${2:-200} cut_s=${3:-180}
netlink=${KORV_NETLINK_DIR:-$repo/../shared/netlink}
driver=$build/bench/bench_overnight site_bin=$build/tools/korvane-demo-site
[[ $(id -u) -eq 0 ]] || { echo "needs root (sudo bash $0 ...)" >&2; exit 1; }
[[ -x $driver && -x $site_bin && -d $build/tools/media ]] || {
  echo "build bench_overnight, korvane-demo-site and demo_media in $build first" >&2; exit 1; }

work=$(mktemp -d /tmp/korv-overnight.XXXXXX)
site_pid=
cleanup() {
  [[ -n $site_pid ]] && kill "$site_pid" 2>/dev/null || true
  bash "$netlink/link.sh" down >/dev/null 2>&1 || true
}
trap cleanup EXIT

bash "$netlink/link.sh" up 20 8
port=8808 base=http://10.77.0.2:8808
ip netns exec korv-srv "$site_bin" --host 10.77.0.2 --port $port --fast --media "$build/tools/media" \
  >"$work/site.log" 2>&1 &
site_pid=$!
for _ in $(seq 100); do
  ip netns exec korv-cli curl -s -o /dev/null "$base/" && break
  sleep 0.1
done

# Lessons of 三年级, week after week, as the week pages list them.
: >"$work/paths"
for week in $(seq 1 30); do
  ip netns exec korv-cli curl -s "$base/tbkt/tbktxx3$week/index.html" |
    grep -o '/tbkt/tbktxx3/[^"]*\.html' >>"$work/paths" || true
  (($(sort -u "$work/paths" | wc -l) >= lessons)) && break
done
mapfile -t paths < <(awk '!seen[$0]++' "$work/paths" | head -n "$lessons")
((${#paths[@]} == lessons)) || { echo "the demo site lists only ${#paths[@]} lessons" >&2; exit 1; }

run() {  # name: one start of the driver for that run's tree, in the client namespace
  ip netns exec korv-cli "$driver" "$base" "$work/$1/root" "$work/$1/rows.json" \
    "$work/$1/bytes.$2" "${paths[@]}" >>"$work/$1/console" 2>>"$work/$1/driver.log"
}

mkdir -p "$work/clean" "$work/faults"
start=$(date +%s.%N)
run clean 0 || echo "the fault-free run left lessons unsaved" >&2
clean_s=$(echo "$(date +%s.%N) - $start" | bc)
echo "without faults: $lessons lessons in ${clean_s} s"

# Two kills at random moments of the first two thirds, the cut somewhere in between.
moment() {  # FROM SPAN: a random moment between FROM and FROM+SPAN of the fault-free time
  awk -v t="$clean_s" -v r="$RANDOM" -v a="$1" -v b="$2" 'BEGIN{printf "%.1f", t*(a+b*r/32768)}'
}
kill1=$(moment 0.1 0.25) kill2=$(moment 0.4 0.25) cut_at=$(moment 0.2 0.3)
echo "faults: kill at ${kill1} s and ${kill2} s, line cut ${cut_s} s from ${cut_at} s"
start=$(date +%s.%N)
(sleep "$cut_at"; bash "$netlink/link.sh" cut "$cut_s" >>"$work/faults/cut.log") &
cutter=$!
starts=0
for deadline in "$kill1" "$kill2" ""; do
  starts=$((starts + 1))
  run faults "$starts" &
  pid=$!
  if [[ -n $deadline ]]; then
    while kill -0 "$pid" 2>/dev/null &&
      (($(echo "$(date +%s.%N) - $start < $deadline" | bc))); do sleep 0.2; done
    # The driver is the namespace's child: kill the program itself.
    pkill -KILL -P "$pid" 2>/dev/null || true
    kill -KILL "$pid" 2>/dev/null || true
  fi
  wait "$pid" || true
done
wait "$cutter" || true
faults_s=$(echo "$(date +%s.%N) - $start" | bc)

total=0 same=0 missing=0
for f in "$work/clean/root/三年级"/*.mp4; do
  name=${f##*/}
  total=$((total + $(stat -c %s "$f")))
  if cmp -s "$f" "$work/faults/root/三年级/$name"; then same=$((same + 1)); else missing=$((missing + 1)); fi
done
received=0
for b in "$work/faults"/bytes.*; do received=$((received + $(cat "$b"))); done
ratio=$(echo "scale=4; $received / $total" | bc)
echo "with faults: ${faults_s} s over $starts starts; $same of $lessons lessons byte-identical, $missing not"
echo "bytes received with faults: $received of the lessons' $total (x $ratio)"
echo "lines telling the line was down: $(grep -c "line down" "$work/faults/driver.log" || true)"
grep "failed:" "$work/faults/driver.log" || echo "no lesson failed"
ok=1
((same == lessons)) || ok=0
(($(echo "$ratio <= 1.05" | bc))) || ok=0
((ok)) && echo "bar met" || { echo "bar NOT met"; exit 1; }
