#!/usr/bin/env bash
# Screenshots of the desktop program's windows, taken under Xvfb.
#   scripts/screenshots.sh OUTPUT_FOLDER [BUILD_FOLDER]
# The build folder needs the target devlift-screenshots (built with the GUI on).
set -euo pipefail
if [[ $# -lt 1 ]]; then
  echo "usage: $0 OUTPUT_FOLDER [BUILD_FOLDER]" >&2
  exit 2
fi
here="$(cd "$(dirname "$0")/.." && pwd)"
out="$1"
build="${2:-${DEVLIFT_BUILD_DIR:-$here/build}}"
program="$build/tests/devlift-screenshots"
if [[ ! -x "$program" ]]; then
  echo "$program is missing: cmake --build $build --target devlift-screenshots" >&2
  exit 1
fi
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (apt-get install xvfb)" >&2; exit 1; }
mkdir -p "$out"
export DEVLIFT_SOURCE_DIR="$here" DEVLIFT_BIN_DIR="$build/bin" DEVLIFT_PYTHON=/usr/bin/python3
export QT_QPA_PLATFORM=xcb
exec xvfb-run -a -s "-screen 0 1366x768x24" "$program" "$out"
