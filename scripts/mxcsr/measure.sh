#!/usr/bin/env bash
# Prints, for every variant and two caller settings, MXCSR during a call (read under gdb
# inside the frame loop) and after it. Needs the native build (make build-native) and gdb.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$root/build/native
lib=$build/lib
exe=$(mktemp -d)/call_once
g++ -g -O1 -std=c++17 -I"$root/include" \
    "$here/call_once.cpp" "$root/host/src/variant_loader.cpp" -ldl -o "$exe"
printf '%-20s %-8s %-8s %-8s\n' variant entry during after
for v in $(cat "$build/wahkern_variants.txt"); do
  for e in 1F80 9FC0; do
    out=$(gdb -q -batch -x "$here/during_call.py" --args "$exe" "$v" "$e" "$lib" 2>/dev/null)
    during=$(sed -n 's/.*DURING \(0x[0-9A-F]*\).*/\1/p' <<<"$out")
    after=$(sed -n 's/.*after \(0x[0-9A-F]*\).*/\1/p' <<<"$out")
    printf '%-20s 0x%-6s %-8s %-8s\n' "$v" "$e" "$during" "$after"
  done
done
