#!/usr/bin/env bash
# valgrind's memcheck over `wahwah process`, mono and stereo, in the three ways the pedal
# moves: input files from `wahwah demo` (run without valgrind), output to a scratch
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
echo "memcheck: wahwah process clean, mono and stereo"
