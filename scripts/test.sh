#!/usr/bin/env bash
# Sets up, builds and runs every test (headless), then the Windows stage: the Windows build,
# its tests under Wine, the installer, and the installed program's main task under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh" "$here/build"
(cd "$here/build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j2)
bash "$here/scripts/test_windows.sh"
