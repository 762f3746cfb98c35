#!/usr/bin/env bash
# Builds a fuzz target for libFuzzer (the CMake option DEVLIFT_FUZZ: clang,
# AddressSanitizer and UndefinedBehaviorSanitizer on) and runs it for a set time.
#
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
#   scripts/fuzz.sh --build TARGET|all
#   scripts/fuzz.sh --list
#
# The run reads the seed corpus fuzz/corpus/TARGET (never changed) and keeps
# what it finds new in build-fuzz/corpus/TARGET; an input that fails lands in
# build-fuzz/findings/TARGET/ (copy it into fuzz/corpus/TARGET once fixed, so
# CI replays it). DEVLIFT_FUZZ_DIR moves build-fuzz elsewhere, CXX picks the
# compiler (default clang++).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${DEVLIFT_FUZZ_DIR:-$root/build-fuzz}
# The targets are the fuzz/*_fuzz.cpp files, as fuzz/CMakeLists.txt lists them.
targets=$(cd "$root/fuzz" && ls ./*_fuzz.cpp | sed 's|^\./||; s|_fuzz\.cpp$||' | tr '\n' ' ')

usage() {
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

configure() {
  # ccache (when installed) shares compiles between build folders.
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
  cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="${CXX:-clang++}" \
    -DDEVLIFT_FUZZ=ON >/dev/null
}

build() {
  local target=$1
  [[ " $targets " == *" $target "* ]] || { echo "fuzz.sh: unknown target '$target' (targets: $targets)" >&2; exit 2; }
  cmake --build "$out" -j"$(nproc)" --target "fuzz_$target" >/dev/null
  echo "built $out/fuzz/fuzz_$target"
}

case "${1:-}" in
  --list) echo "$targets"; exit 0 ;;
  --build)
    [[ $# -eq 2 ]] || usage
    configure
    if [[ $2 == all ]]; then for t in $targets; do build "$t"; done; else build "$2"; fi
    exit 0 ;;
  ""|-h|--help) usage ;;
esac

[[ $# -ge 2 && $2 =~ ^[0-9]+$ ]] || usage
target=$1 seconds=$2
shift 2
configure
build "$target"
mkdir -p "$out/corpus/$target" "$out/findings/$target"
dict=()
[[ -f "$root/fuzz/$target.dict" ]] && dict=("-dict=$root/fuzz/$target.dict")
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
exec "$out/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/findings/$target/" "${dict[@]}" "$@" \
  "$out/corpus/$target" "$root/fuzz/corpus/$target"
