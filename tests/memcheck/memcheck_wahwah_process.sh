#!/usr/bin/env bash
# valgrind's memcheck over `wahwah process`, mono and stereo, in the three ways the pedal
# moves, dithered, bypassed and from a tapered preset file: input files from
# `wahwah demo` (run without valgrind), output to a scratch
# directory that is removed afterwards.
#
#   memcheck_wahwah_process.sh WAHWAH VALGRIND [VALGRIND OPTIONS...]
set -euo pipefail
wahwah=$1
shift
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$wahwah" demo -q "$scratch/demo" >/dev/null
"$@" "$wahwah" process -q "$scratch/demo/riff-dry.wav" "$scratch/mono.wav"
"$@" "$wahwah" process -q --preset classic --mode lfo --block-size 100 "$scratch/demo/riff-stereo-dry.wav" "$scratch/stereo.flac"
"$@" "$wahwah" process -q --pedal "$scratch/demo/pedal-sweep.csv" "$scratch/demo/bass-dry.wav" "$scratch/pedal.wav"
# The integer conversion with dither, the bypass's copy, and a preset file with a taper.
"$@" "$wahwah" process -q --dither --format wav16 "$scratch/demo/riff-stereo-dry.wav" "$scratch/dithered.wav"
"$@" "$wahwah" process -q --bypass "$scratch/demo/riff-dry.wav" "$scratch/bypass.wav"
"$wahwah" presets --save classic "$scratch/classic.json" >/dev/null
sed 's/"travel": \[\]/"travel": [0, 0.5, 1]/; s/"position": \[\]/"position": [0, 0.2, 1]/' "$scratch/classic.json" \
  >"$scratch/tapered.json"
"$@" "$wahwah" process -q --preset-file "$scratch/tapered.json" --position 0.7 "$scratch/demo/riff-dry.wav" "$scratch/tapered.wav"
echo "memcheck: wahwah process clean, mono and stereo"
