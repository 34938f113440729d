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
cmake --build --preset native -j "$(nproc)" --target wahkern_bench wahkern_designer_bench
out=build/native/bench
{
  echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo "Load average at the start: $(cut -d" " -f1-3 /proc/loadavg)"
  echo
} >"$out/machine.md"
build/native/bin/wahkern_bench --benchmark_repetitions="${WAHKERN_BENCH_REPETITIONS:-9}" \
  --benchmark_report_aggregates_only=true --benchmark_min_time="${WAHKERN_BENCH_MIN_TIME:-0.1}" \
  --benchmark_out="$out/results.json" --benchmark_out_format=json --summary="$out/table.md" "$@"
# Design time, call by call (median of single calls).
{ echo; build/native/bin/wahkern_designer_bench; } >"$out/designer.md"
# The i686 build (no Google Benchmark there): batched against frame-by-frame loop, mono and stereo.
cmake --preset linux-x86 -B build/bench-linux-x86 -DWAHKERN_BUILD_BENCH=ON -DWAHKERN_BUILD_TESTS=OFF >/dev/null
cmake --build build/bench-linux-x86 -j "$(nproc)" --target wahkern_frame_cost >/dev/null
{
  echo
  echo "### Linux i686 build (-m32, SSE2), 256-frame blocks, auto mode, ns per frame"
  echo
  echo "| variant | channels | batched | frame-by-frame | batched/frame-by-frame |"
  echo "|---|---|---|---|---|"
  for variant in generic pentium4; do
    for channels in mono stereo; do
      batched=$(build/bench-linux-x86/bin/wahkern_frame_cost "$variant" "$channels" batched | sed 's/.*: \([0-9.]*\) ns.*/\1/')
      frame_by_frame=$(build/bench-linux-x86/bin/wahkern_frame_cost "$variant" "$channels" frame-by-frame | sed 's/.*: \([0-9.]*\) ns.*/\1/')
      echo "| $variant | $channels | $batched | $frame_by_frame | $(awk -v a="$batched" -v b="$frame_by_frame" 'BEGIN {printf "%.2f", a / b}') |"
    done
  done
} >"$out/i686.md"
{ echo; bench/file_path.sh; } >"$out/file-path.md"
cat "$out/machine.md" "$out/table.md" "$out/designer.md" "$out/i686.md" "$out/file-path.md" >"$out/summary.md"
cat "$out/i686.md"
echo "bench: summary in $out/summary.md, results in $out/results.json"
