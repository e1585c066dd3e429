#!/usr/bin/env bash
# Sets up, builds and starts korvane. Without KORVANE_BASE_URL it starts the bundled
# demo course site on 127.0.0.1:8808 and stops it again when korvane exits.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" "$here/build"
site_pid=""
cleanup() { [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null || true; }
trap cleanup EXIT
if [ -z "${KORVANE_BASE_URL:-}" ]; then
  port=${KORVANE_DEMO_PORT:-8808}
  "$here/build/tools/korvane-demo-site" --port "$port" &
  site_pid=$!
  for _ in $(seq 50); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
    sleep 0.1
  done
  export KORVANE_BASE_URL="http://127.0.0.1:$port"
fi
"$here/build/korvane" "$@"
