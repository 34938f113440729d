#!/usr/bin/env bash
# Reads the machine code of both processing functions in a variant library and fails if
# it calls anything (the kernel calls nothing from the audio thread) or uses the x87
# unit (whose wider registers would round differently from the SSE2 arithmetic). The one
# call allowed is i686 position-independent code's program-counter thunk at entry, two
# instructions that read the return address.
#
# With UNIT x87 (the older ATHLON4, whose double-precision steps run there) x87
# arithmetic is expected; what fails then is any instruction that reads or writes the
# x87 control word or environment: the library computes under the caller's precision
# and rounding control and never changes them.
#
#   check_frame_code.sh LIBRARY [OBJDUMP] [sse2|x87]
set -euo pipefail
library=$1 objdump=${2:-objdump} unit=${3:-sse2}
listing=$("$objdump" -d --no-show-raw-insn "$library")
status=0
for fn in GuitarWahWahMproc GuitarWahWahSproc; do
  body=$(awk -v fn="$fn" '$0 ~ "<_?" fn ">:$" {on=1; next} on && /^$/ {exit} on' <<<"$listing")
  if [ -z "$body" ]; then
    echo "$library: no code found for $fn" >&2; status=1; continue
  fi
  calls=$(printf '%s\n' "$body" | grep -E '\s(call|callq|jmp\s+\*|int|syscall|sysenter)\b' | grep -v '<__x86.get_pc_thunk' || true)
  if [ "$unit" = x87 ]; then
    x87=$(printf '%s\n' "$body" | grep -E '^\s*[0-9a-f]+:\s+(fn?(ldcw|stcw|init|ldenv|stenv|save|rstor)|fxrstor)\b' || true)
    what="touches the x87 control word or environment" done="no x87 control word"
    arithmetic=$(printf '%s\n' "$body" | grep -cE '^\s*[0-9a-f]+:\s+f(add|sub|mul|div)' || true)
    if [ "$arithmetic" -eq 0 ]; then echo "$library: $fn has no x87 arithmetic" >&2; status=1; fi
  else
    x87=$(printf '%s\n' "$body" | grep -E '^\s*[0-9a-f]+:\s+f[a-z0-9]+\b' | grep -vE '\sfxsave' || true)
    what="uses the x87 unit" done="no x87"
  fi
  if [ -n "$calls" ]; then echo "$library: $fn calls out:" >&2; echo "$calls" >&2; status=1; fi
  if [ -n "$x87" ]; then echo "$library: $fn $what:" >&2; echo "$x87" >&2; status=1; fi
  [ -z "$calls$x87" ] && echo "$fn: $(printf '%s\n' "$body" | wc -l) instructions, no calls, $done"
done
exit $status
