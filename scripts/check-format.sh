#!/usr/bin/env bash
# Checks that every C and C++ source of the tree is as clang-format (Debian's) lays it
# out with the tree's .clang-format; with --fix, lays them out so. Generated tables
# (*.inc) and the fuzz corpus are not sources.
#
#   scripts/check-format.sh [--fix]
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.c' '*.h' '*.cpp' ':!:fuzz/corpus/*')
case "${1:-}" in
  "") exec clang-format --dry-run -Werror "${files[@]}" ;;
  --fix) exec clang-format -i "${files[@]}" ;;
  *) echo "check-format: unknown option '$1' (usage: scripts/check-format.sh [--fix])" >&2; exit 2 ;;
esac
