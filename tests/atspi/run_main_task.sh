#!/usr/bin/env bash
# The main task over AT-SPI against the programs of the build folder $1.
set -euo pipefail
build=$1
shift
here=$(cd "$(dirname "$0")" && pwd)
exec bash "$here/on_private_desktop.sh" /usr/bin/python3 "$here/main_task.py" \
  --korvane "$build/korvane" --demo-site "$build/tools/korvane-demo-site" "$@"
