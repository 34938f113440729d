#!/usr/bin/env bash
# Runs one libFuzzer target: replays the committed corpus, then fuzzes for SECONDS.
# New inputs go to WORKDIR/new, never into the repository; a crashing input is kept as
# WORKDIR/crash-* (or leak-*, timeout-*) and the run fails. Passes or fails on crashes
# only: the time bound ends the run, it is never a failure.
#
#   run_fuzzer.sh FUZZER CORPUS_DIR SECONDS WORKDIR [extra libFuzzer flags...]
#
# To fuzz longer, for instance an hour on four cores, keeping what it finds:
#   fuzz/run_fuzzer.sh build/fuzz/bin/fixed_string_fuzzer fuzz/corpus/fixed_string 3600 /tmp/fs -fork=4
# then fold new inputs into the committed corpus, kept small:
#   build/fuzz/bin/fixed_string_fuzzer -merge=1 fuzz/corpus/fixed_string /tmp/fs/new
set -euo pipefail
fuzzer=$1 corpus=$2 seconds=$3 workdir=$4
shift 4
rm -rf "$workdir/new"
mkdir -p "$workdir/new"
# -timeout only catches a hang (one input running for minutes), never a slow machine.
exec "$fuzzer" -max_total_time="$seconds" -timeout=300 -rss_limit_mb=4096 -print_final_stats=1 \
     -artifact_prefix="$workdir/" "$@" "$workdir/new" "$corpus"
