#!/usr/bin/env bash
# CI, after the normal tests: builds the core, the command line, FileCopy and
# every test with AddressSanitizer and UndefinedBehaviorSanitizer into
# build-sanitize (no GUI, no benchmarks) and runs all the tests there, fuzz
# corpus replays included. Any report of either sanitizer fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
# ccache (when installed) shares compiles between checkouts and build folders.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
build=${DEVLIFT_SANITIZE_DIR:-build-sanitize}
started=$(date +%s)

cmake -S . -B "$build" -DDEVLIFT_SANITIZE=ON -DDEVLIFT_BUILD_GUI=OFF -DDEVLIFT_BUILD_BENCH=OFF
cmake --build "$build" -j"$(nproc)"
built=$(date +%s)

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
# A leak inside libzip's consistency check is not ours (see the file).
export LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp"
# The Ansible tests (Python modules driving devlift-cli) run once, in the plain build.
(cd "$build" && ctest --output-on-failure -j2 --timeout 600 -LE ansible)

finished=$(date +%s)
echo "sanitizer build: $((built - started)) s, tests: $((finished - built)) s"
