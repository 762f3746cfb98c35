#!/usr/bin/env bash
# Configures and builds into build/ (or $DEVLIFT_BUILD_DIR), with every core;
# only the targets in $DEVLIFT_BUILD_TARGETS (blank-separated) when set.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache (when installed) shares compiles between checkouts and build folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
build=${DEVLIFT_BUILD_DIR:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=${DEVLIFT_BUILD_TYPE:-RelWithDebInfo} "$@" >/dev/null
targets=()
for target in ${DEVLIFT_BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build" -j"$(nproc)" "${targets[@]}"
