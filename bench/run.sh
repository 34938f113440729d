#!/usr/bin/env bash
# Builds the native benchmarks and runs them: every benchmark three times, the fastest
# repetition kept. Writes the Google Benchmark results (JSON) and the summary table,
# headed by the machine it ran on, into build/native/bench/.
#
#   bench/run.sh [extra Google Benchmark flags, e.g. --benchmark_filter=mono/fast]
set -euo pipefail
cd "$(dirname "$0")/.."
# Faust generates the peers; without it they are skipped with a message.
if ! command -v faust >/dev/null && [ "$(id -u)" -eq 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends faust >/dev/null ||
    echo "bench: faust could not be installed; the Faust peers are skipped" >&2
fi
cmake --preset native >/dev/null
cmake --build --preset native -j "$(nproc)" --target wahkern_bench
out=build/native/bench
{
  echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $(nproc) cores; $(date -u '+%Y-%m-%d %H:%M UTC')"
  echo
} >"$out/machine.md"
build/native/bin/wahkern_bench --benchmark_repetitions="${WAHKERN_BENCH_REPETITIONS:-3}" \
  --benchmark_report_aggregates_only=true --benchmark_min_time="${WAHKERN_BENCH_MIN_TIME:-0.1}" \
  --benchmark_out="$out/results.json" --benchmark_out_format=json --summary="$out/table.md" "$@"
cat "$out/machine.md" "$out/table.md" >"$out/summary.md"
echo "bench: summary in $out/summary.md, results in $out/results.json"
