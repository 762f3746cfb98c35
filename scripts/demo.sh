#!/usr/bin/env bash
# Installs what is needed, builds, and runs one whole device update: a simulated
# device and a local update source with real encrypted archives on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The two programs alone: the tests are test.sh's.
DEVLIFT_BUILD_TARGETS="devlift devlift-cli" bash scripts/build.sh
exec /usr/bin/python3 scripts/demo.py "${DEVLIFT_BUILD_DIR:-build}/bin"
