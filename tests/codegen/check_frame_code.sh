#!/usr/bin/env bash
# Reads the machine code of both processing functions in a variant library and fails if
# it calls anything (the kernel calls nothing from the audio thread) or uses the x87
# unit (whose wider registers would round differently from the SSE2 arithmetic). The one
# call allowed is i686 position-independent code's program-counter thunk at entry, two
# instructions that read the return address.
#
#   check_frame_code.sh LIBRARY [OBJDUMP]
set -euo pipefail
library=$1 objdump=${2:-objdump}
listing=$("$objdump" -d --no-show-raw-insn "$library")
status=0
for fn in GuitarWahWahMproc GuitarWahWahSproc; do
  body=$(awk -v fn="$fn" '$0 ~ "<_?" fn ">:$" {on=1; next} on && /^$/ {exit} on' <<<"$listing")
  if [ -z "$body" ]; then
    echo "$library: no code found for $fn" >&2; status=1; continue
  fi
  calls=$(printf '%s\n' "$body" | grep -E '\s(call|callq|jmp\s+\*|int|syscall|sysenter)\b' | grep -v '<__x86.get_pc_thunk' || true)
  x87=$(printf '%s\n' "$body" | grep -E '^\s*[0-9a-f]+:\s+f[a-z0-9]+\b' | grep -vE '\sfxsave' || true)
  if [ -n "$calls" ]; then echo "$library: $fn calls out:" >&2; echo "$calls" >&2; status=1; fi
  if [ -n "$x87" ]; then echo "$library: $fn uses the x87 unit:" >&2; echo "$x87" >&2; status=1; fi
  [ -z "$calls$x87" ] && echo "$fn: $(printf '%s\n' "$body" | wc -l) instructions, no calls, no x87"
done
exit $status
