#!/usr/bin/env bash
# Builds the native benchmarks and runs them: every benchmark nine times, the fastest
# repetition kept. Writes the Google Benchmark results (JSON) and the summary table,
# headed by the machine it ran on, into build/native/bench/.
#
#   bench/run.sh [extra Google Benchmark flags, e.g. --benchmark_filter=mono/batched]
set -euo pipefail
cd "$(dirname "$0")/.."
# Faust generates the peers (scripts/install-deps.sh --bench installs it); without it
# they are skipped with a message.
command -v faust >/dev/null || echo "bench: faust is not installed; the Faust peers are skipped" >&2
cmake --preset native >/dev/null
cmake --build --preset native -j "${JOBS:-4}" --target wahkern_bench wahkern_designer_bench
out=build/native/bench
cmake --build --preset native -j "${JOBS:-4}" --target wahkern_frame_cost >/dev/null
{
  echo "Machine: $(build/native/bin/wahkern_frame_cost --machine), $(nproc) cores; $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "Load average at the start: $(cut -d" " -f1-3 /proc/loadavg)"
} >"$out/machine.md"
build/native/bin/wahkern_bench --benchmark_repetitions="${WAHKERN_BENCH_REPETITIONS:-9}" \
  --benchmark_report_aggregates_only=true --benchmark_min_time="${WAHKERN_BENCH_MIN_TIME:-0.1}" \
  --benchmark_out="$out/results.json" --benchmark_out_format=json --summary="$out/table.md" "$@"
# Design time, call by call (median of single calls).
{ echo; build/native/bin/wahkern_designer_bench; } >"$out/designer.md"
# The i686 build (no Google Benchmark there): batched against frame-by-frame loop, mono and stereo.
cmake --preset linux-x86 -B build/bench-linux-x86 -DWAHKERN_BUILD_BENCH=ON -DWAHKERN_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench-linux-x86 -j "${JOBS:-4}" --target wahkern_frame_cost >/dev/null
i686_cost() { build/bench-linux-x86/bin/wahkern_frame_cost "$@" | sed 's/.*: \([0-9.]*\) ns.*/\1/'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
verdict() { awk -v r="$1" -v limit="$2" 'BEGIN {print (r <= limit ? "met" : "missed")}'; }
{
  echo
  echo "### Linux i686 build (-m32, SSE2), ns per frame"
  echo
  echo "| variant | channels | mode | batched 32 | 64 | 256 | 4096 | frame-by-frame 256 | batched/frame-by-frame (256) | 32 vs 4096 | 64 vs 4096 | silent tail 256 (auto) |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
  targets=""
  for variant in generic pentium4; do
    for channels in mono stereo; do
      for mode in auto manual; do
        flag=$([ "$mode" = manual ] && echo --manual || true)
        declare -A at
        for block in 32 64 256 4096; do at[$block]=$(i686_cost "$variant" "$channels" batched --block=$block $flag); done
        frame_by_frame=$(i686_cost "$variant" "$channels" frame-by-frame $flag)
        silent=$([ "$mode" = auto ] && i686_cost "$variant" "$channels" batched --silent || echo -)
        r32=$(ratio "${at[32]}" "${at[4096]}") r64=$(ratio "${at[64]}" "${at[4096]}")
        echo "| $variant | $channels | $mode | ${at[32]} | ${at[64]} | ${at[256]} | ${at[4096]} | $frame_by_frame | $(ratio "${at[256]}" "$frame_by_frame") | $r32 | $r64 | $silent |"
        targets+="| batched, 64 frames against 4096 | $variant | $channels | $mode | 1.05 | $r64 | $(verdict "$r64" 1.05) |"$'\n'
        targets+="| batched, 32 frames against 4096 | $variant | $channels | $mode | 1.12 | $r32 | $(verdict "$r32" 1.12) |"$'\n'
        if [ "$silent" != - ]; then
          rs=$(ratio "$silent" "${at[256]}")
          targets+="| silent tail against the tone | $variant | $channels | $mode | 1.00 | $rs | $(verdict "$rs" 1.00) |"$'\n'
        fi
      done
    done
  done
  echo
  echo "### Kernel targets, i686, this run (the floor is not built for i686)"
  echo
  echo "| target | variant | channels | mode | at most | measured | |"
  echo "|---|---|---|---|---|---|---|"
  printf '%s' "$targets"
} >"$out/i686.md"
{ echo; bench/file_path.sh; } >"$out/file-path.md"
printf 'Load average at the end: %s\n\n' "$(cut -d" " -f1-3 /proc/loadavg)" >>"$out/machine.md"
cat "$out/machine.md" "$out/table.md" "$out/designer.md" "$out/i686.md" "$out/file-path.md" >"$out/summary.md"
cat "$out/i686.md"
echo "bench: summary in $out/summary.md, results in $out/results.json"
