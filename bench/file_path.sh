#!/usr/bin/env bash
# wahwah's own file path against a plain sox copy of the same ten minutes of 48 kHz
# stereo 24-bit WAV: `wahwah process --bypass` (reading, converting and writing, no
# kernel) and `wahwah process` (the same plus the kernel), as ratios to sox. Wall-clock
# and CPU (user + system) seconds, the fastest of five runs each. wahwah syncs its output
# to disk before renaming it into place; sox does not, so `sox` + `sync` is given too.
# The kernel's own time is wahkern_frame_cost's batched stereo cost of the default
# variant times the file's frames. Prints a Markdown section.
#
#   bench/file_path.sh [BUILD_DIR]   (default build/native; needs sox: install-deps.sh --bench)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/native}
if ! command -v sox >/dev/null; then
  echo "bench: sox is not installed (scripts/install-deps.sh --bench); the file-path comparison is skipped" >&2
  exit 0
fi
cmake --build "$build" --target wahwah wahkern_frame_cost >/dev/null
wahwah=$build/bin/wahwah
work=$(mktemp -d "$build/file-path.XXXXXX")
trap 'rm -rf "$work"' EXIT
seconds=600 rate=48000
sox -n -r $rate -c 2 -b 24 "$work/in.wav" synth $seconds pinknoise vol 0.25
frames=$((seconds * rate))

# best "wall cpu" of five runs of the command
best() {
  local wall cpu best_wall= best_cpu=
  for _ in 1 2 3 4 5; do
    read -r wall cpu < <({ TIMEFORMAT='%R %U %S'; time "$@" >/dev/null 2>&1; } 2>&1 | awk '{print $1, $2 + $3}')
    best_wall=$(awk -v a="$wall" -v b="${best_wall:-$wall}" 'BEGIN {print (a < b ? a : b)}')
    best_cpu=$(awk -v a="$cpu" -v b="${best_cpu:-$cpu}" 'BEGIN {print (a < b ? a : b)}')
  done
  echo "$best_wall $best_cpu"
}
copy_and_sync() { sox "$work/in.wav" "$work/sox.wav" && sync "$work/sox.wav"; }

read -r sox_wall sox_cpu < <(best sox "$work/in.wav" "$work/sox.wav")
read -r sync_wall sync_cpu < <(best copy_and_sync)
read -r bypass_wall bypass_cpu < <(best "$wahwah" process -q --bypass "$work/in.wav" "$work/bypass.wav")
read -r process_wall process_cpu < <(best "$wahwah" process -q "$work/in.wav" "$work/process.wav")
variant=$("$wahwah" info | sed -n 's/^variant chosen when none is named: //p')
ns=$("$build/bin/wahkern_frame_cost" "$variant" stereo batched | sed 's/.*: \([0-9.]*\) ns.*/\1/')
kernel=$(awk -v ns="$ns" -v n="$frames" 'BEGIN {printf "%.3f", ns * n / 1e9}')

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
verdict() { awk -v a="$1" -v b="$2" 'BEGIN {print (a <= b ? "met" : "missed")}'; }
bypass_target=$(awk -v s="$sox_wall" 'BEGIN {printf "%.3f", 1.5 * s}')
process_target=$(awk -v s="$sox_wall" -v k="$kernel" 'BEGIN {printf "%.3f", 1.5 * s + k}')
bypass_cpu_target=$(awk -v s="$sox_cpu" 'BEGIN {printf "%.3f", 1.5 * s}')
process_cpu_target=$(awk -v s="$sox_cpu" -v k="$kernel" 'BEGIN {printf "%.3f", 1.5 * s + k}')
echo "### wahwah's file path: ten minutes of 48 kHz stereo 24-bit WAV, best of five runs"
echo
echo "| run | wall s | wall / sox | CPU s | CPU / sox |"
echo "|---|---|---|---|---|"
echo "| sox in.wav out.wav | $sox_wall | 1.00 | $sox_cpu | 1.00 |"
echo "| sox, then sync | $sync_wall | $(ratio "$sync_wall" "$sox_wall") | $sync_cpu | $(ratio "$sync_cpu" "$sox_cpu") |"
echo "| wahwah process --bypass | $bypass_wall | $(ratio "$bypass_wall" "$sox_wall") | $bypass_cpu | $(ratio "$bypass_cpu" "$sox_cpu") |"
echo "| wahwah process | $process_wall | $(ratio "$process_wall" "$sox_wall") | $process_cpu | $(ratio "$process_cpu" "$sox_cpu") |"
echo
echo "Kernel's own time ($variant, stereo, batched: $ns ns a frame): $kernel s."
synced_bypass_target=$(awk -v s="$sync_wall" 'BEGIN {printf "%.3f", 1.5 * s}')
synced_process_target=$(awk -v s="$sync_wall" -v k="$kernel" 'BEGIN {printf "%.3f", 1.5 * s + k}')
echo "Targets: --bypass at most 1.5 times sox: wall $(verdict "$bypass_wall" "$bypass_target") (against sox"
echo "then sync: $(verdict "$bypass_wall" "$synced_bypass_target")), CPU $(verdict "$bypass_cpu" "$bypass_cpu_target"); process at most that plus the kernel's time:"
echo "wall $(verdict "$process_wall" "$process_target") (against sox then sync: $(verdict "$process_wall" "$synced_process_target")), CPU $(verdict "$process_cpu" "$process_cpu_target")."
echo "Load average at the end: $(cut -d" " -f1-3 /proc/loadavg)"
