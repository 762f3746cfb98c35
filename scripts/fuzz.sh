#!/usr/bin/env bash
# Builds a fuzz target for libFuzzer with clang++ (AddressSanitizer and
# UndefinedBehaviorSanitizer on) and runs it for a set time.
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
cxx=${CXX:-clang++}

declare -A sources=(
  [ini]="src/core/ini/IniFile.cpp"
  [version]="src/core/version/VersionNumber.cpp"
  [descriptor]="src/core/descriptor/Descriptor.cpp src/core/ini/IniFile.cpp src/core/version/VersionNumber.cpp"
  [ftp_reply]="src/core/ftp/FtpReplyReader.cpp"
  [device_report]="src/core/devicemodel/DeviceReport.cpp src/core/text/TextRoutines.cpp"
  [archive]="src/core/archive/UnZipper.cpp"
)
targets="ini version descriptor ftp_reply device_report archive"

usage() {
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

build() {
  local target=$1
  [[ -n "${sources[$target]:-}" ]] || { echo "fuzz.sh: unknown target '$target' (targets: $targets)" >&2; exit 2; }
  local libs=()
  [[ $target == archive ]] && read -r -a libs <<<"$(pkg-config --libs libzip)"
  local files=()
  for file in ${sources[$target]}; do files+=("$root/$file"); done
  mkdir -p "$out"
  "$cxx" -std=c++20 -O1 -g -fno-omit-frame-pointer \
    -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root/src/core" -I"$root/fuzz" \
    "$root/fuzz/${target}_fuzz.cpp" "$root/fuzz/FuzzSupport.cpp" "${files[@]}" \
    -o "$out/fuzz_$target" "${libs[@]}"
  echo "built $out/fuzz_$target"
}

case "${1:-}" in
  --list) echo "$targets"; exit 0 ;;
  --build)
    [[ $# -eq 2 ]] || usage
    if [[ $2 == all ]]; then for t in $targets; do build "$t"; done; else build "$2"; fi
    exit 0 ;;
  ""|-h|--help) usage ;;
esac

[[ $# -ge 2 && $2 =~ ^[0-9]+$ ]] || usage
target=$1 seconds=$2
shift 2
build "$target"
mkdir -p "$out/corpus/$target" "$out/findings/$target"
dict=()
[[ -f "$root/fuzz/$target.dict" ]] && dict=("-dict=$root/fuzz/$target.dict")
export LSAN_OPTIONS="suppressions=$root/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
exec "$out/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$out/findings/$target/" "${dict[@]}" "$@" \
  "$out/corpus/$target" "$root/fuzz/corpus/$target"
