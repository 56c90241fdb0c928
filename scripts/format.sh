#!/usr/bin/env bash
# Applies .clang-format to the C and C++ sources tracked by git (generated font sources excepted).
#   scripts/format.sh           rewrite the files in place
#   scripts/format.sh --check   change nothing; print the files that would change, with the number
#                               of replacements, and exit 1 if there are any
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null 2>&1; then
  echo "clang-format is missing: sudo apt-get install clang-format (or scripts/install-deps.sh)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' '*.hpp' | grep -v -e '^lib/lv/src/font/lv_font_kivo_' -e 'node_modules/')
if [ "${1:-}" = "--check" ]; then
  total=0
  changed=0
  for f in "${files[@]}"; do
    n=$(clang-format --dry-run "$f" 2>&1 | grep -c 'warning:' || true)
    if [ "$n" -gt 0 ]; then
      echo "$n $f"
      total=$((total + n))
      changed=$((changed + 1))
    fi
  done
  echo "clang-format would make $total replacements in $changed of ${#files[@]} files"
  [ "$total" -eq 0 ]
else
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 clang-format -i
fi
