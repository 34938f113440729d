#!/usr/bin/env bash
# Figures: lilv's lv2bench on our two plugins and on the wah plugins Debian packages
# (guitarix-lv2: GxWah, GxAutoWah, GxWahwah; calf-plugins: Envelope Filter), all in one
# run of this script on this machine, each with its default control values.
#
#   plugins/lv2/bench.sh [BUILD_DIR]      (default build/native; build it first)
#
# Environment: FRAMES (default 4800000, 100 s at 48 kHz), BLOCK (default 256),
# RUNS (default 5; the median is reported), CPU (a core to pin lv2bench to). Needs
# lilv-utils, guitarix-lv2 and calf-plugins (scripts/install-deps.sh --bench).
set -euo pipefail

build=${1:-build/native}
frames=${FRAMES:-4800000}
block=${BLOCK:-256}
runs=${RUNS:-5}
bundle_dir=$build/lv2
if [ ! -f "$bundle_dir/wahkern.lv2/manifest.ttl" ]; then
  echo "bench.sh: no bundle in $bundle_dir (build first: cmake --build --preset native)" >&2
  exit 1
fi

missing=()
for p in lilv-utils guitarix-lv2 calf-plugins; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "bench.sh: missing packages: ${missing[*]} (scripts/install-deps.sh --bench installs them)" >&2
  exit 1
fi

# Ours from the build tree, the others from where Debian installs them.
export LV2_PATH="$(cd "$bundle_dir" && pwd):/usr/lib/lv2"

plugins=(
  "urn:wahkern:wah-mono|wahkern Wah (mono)|1"
  "urn:wahkern:wah-stereo|wahkern Wah (stereo)|2"
  "http://guitarix.sourceforge.net/plugins/gxautowah#wah|guitarix GxWah|1"
  "http://guitarix.sourceforge.net/plugins/gxautowah#autowah|guitarix GxAutoWah|1"
  "http://guitarix.sourceforge.net/plugins/gx_colwah_#_colwah_|guitarix GxWahwah|1"
  "http://calf.sourceforge.net/plugins/EnvelopeFilter|Calf Envelope Filter|2"
)

pin=()
if [ -n "${CPU:-}" ]; then pin=(taskset -c "$CPU"); fi

# Round robin: each run measures every plugin once, so that whatever else the machine
# does falls on all of them alike.
declare -A times
for ((i = 0; i < runs; i++)); do
  for entry in "${plugins[@]}"; do
    uri=${entry%%|*}
    # lv2bench prints "SECONDS URI" for each plugin it ran.
    t=$("${pin[@]}" lv2bench -n "$frames" -b "$block" "$uri" 2>/dev/null | awk -v u="$uri" '$2 == u { print $1 }')
    times[$uri]+="${t:-x} "
  done
done

echo "lv2bench -n $frames -b $block, median of $runs rounds${CPU:+, pinned to CPU $CPU}; $(nproc) cores," \
     "$(uname -m), load $(cut -d' ' -f1 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')"
printf '%-24s %4s %11s %11s %13s\n' plugin ch seconds ns/frame 'x realtime'
for entry in "${plugins[@]}"; do
  IFS='|' read -r uri name channels <<<"$entry"
  if [[ " ${times[$uri]}" == *" x "* ]]; then
    printf '%-24s %4s %11s\n' "$name" "$channels" "(did not run)"
    continue
  fi
  median=$(printf '%s\n' ${times[$uri]} | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  awk -v t="$median" -v n="$frames" -v name="$name" -v ch="$channels" 'BEGIN {
    printf "%-24s %4s %11.6f %11.2f %13.0f\n", name, ch, t, t / n * 1e9, (n / 48000) / t }'
done
