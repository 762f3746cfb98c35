#!/usr/bin/env bash
# Fails when a C++ source under src/, tests/, bench/ or fuzz/ is not as
# clang-format (the repo's .clang-format) writes it.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files -- 'src/*' 'tests/*' 'bench/*' 'fuzz/*' | grep -E '\.(cpp|h|hpp|cc)$')
clang-format --dry-run -Werror "${files[@]}"
