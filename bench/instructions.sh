#!/usr/bin/env bash
# Instructions per frame of the processing functions, counted by valgrind's callgrind
# (repeatable where timings are not): every variant, mono and stereo, the batched loop of
# the shipped libraries and the frame-by-frame loop, 256-frame blocks in auto mode.
#
#   bench/instructions.sh [BUILD_DIR]     (default build/native; build it first)
set -euo pipefail
build=${1:-build/native}
cost=$build/bin/wahkern_frame_cost
[ -x "$cost" ] || { echo "instructions: $cost not built (cmake --build --preset native --target wahkern_frame_cost)" >&2; exit 1; }
command -v valgrind >/dev/null || { echo "instructions: valgrind is not installed (scripts/install-deps.sh)" >&2; exit 1; }
calls=200 frames=$((200 * 256))
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
printf '| variant | channels | batched loop | frame-by-frame loop | batched/frame-by-frame |\n|---|---|---|---|---|\n'
for variant in $(cat "$build/wahkern_variants.txt"); do
  for channels in mono stereo; do
    fn=$([ "$channels" = mono ] && echo GuitarWahWahMproc || echo GuitarWahWahSproc)
    declare -A per_frame
    for loop in batched frame-by-frame; do
      valgrind --tool=callgrind --callgrind-out-file="$out/cg" --toggle-collect="$fn" \
        "$cost" "$variant" "$channels" "$loop" "$calls" 1 >/dev/null 2>&1
      total=$(callgrind_annotate "$out/cg" 2>/dev/null | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); print $1}')
      per_frame[$loop]=$(awk -v t="$total" -v f="$frames" 'BEGIN {printf "%.1f", t / f}')
    done
    printf '| %s | %s | %s | %s | %s |\n' "$variant" "$channels" "${per_frame[batched]}" "${per_frame[frame-by-frame]}" \
      "$(awk -v a="${per_frame[batched]}" -v b="${per_frame[frame-by-frame]}" 'BEGIN {printf "%.2f", a / b}')"
  done
done
