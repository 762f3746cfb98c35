#!/usr/bin/env bash
# CI: builds every fuzz target as a libFuzzer program (scripts/fuzz.sh, into
# build-fuzz) and runs each for a short time on its corpus, so that the
# targets keep building and the parsers keep standing up to new inputs.
# DEVLIFT_FUZZ_SECONDS sets the time per target (default 20); longer runs
# are scripts/fuzz.sh TARGET SECONDS. A finding fails the run; the input
# is in build-fuzz/findings/TARGET/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${DEVLIFT_FUZZ_DIR:-$root/build-fuzz}
seconds=${DEVLIFT_FUZZ_SECONDS:-20}
started=$(date +%s)
bash "$root/scripts/fuzz.sh" --build all
failed=()
for target in $(bash "$root/scripts/fuzz.sh" --list); do
  echo "fuzzing $target for $seconds s"
  # The whole output goes to a log; a failing target's end is shown.
  if ! bash "$root/scripts/fuzz.sh" "$target" "$seconds" >"$out/$target.log" 2>&1; then
    tail -n 40 "$out/$target.log" >&2
    failed+=("$target")
  fi
done
echo "fuzzing: $(($(date +%s) - started)) s"
if ((${#failed[@]})); then
  echo "fuzz-ci: findings in: ${failed[*]}" >&2
  exit 1
fi
