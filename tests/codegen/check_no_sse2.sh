#!/usr/bin/env bash
# Fails if any code in a library, the C runtime's glue included, is an SSE2 instruction:
# a scalar or packed double operation, a conversion to or from double in SSE registers,
# an integer operation on XMM registers, or one of SSE2's fences and cache controls. For
# the older ATHLON4, whose processor has SSE but not SSE2. Also fails if the library has
# no SSE scalar single operation at all, which would mean the reading sees nothing.
#
#   check_no_sse2.sh LIBRARY [OBJDUMP]
set -euo pipefail
library=$1 objdump=${2:-objdump}
listing=$("$objdump" -d --no-show-raw-insn "$library")

# "address: mnemonic operands" lines only.
code=$(printf '%s\n' "$listing" | sed -n 's/^\s*[0-9a-f]\+:\s\+//p')
sse2=$(printf '%s\n' "$code" | awk '
  {
    m = $1; ops = $0
    double = (m ~ /^(add|sub|mul|div|sqrt|max|min|mov|movu|mova|movnt|and|andn|or|xor|cmp[a-z]*|u?comi|unpck[lh]|shuf|movl|movh|movmsk)(s|p)d$/ && ops ~ /%xmm/)
    convert = (m ~ /^cvtt?(ss2sd|sd2ss|si2sd|sd2si|pd2ps|ps2pd|dq2ps|ps2dq|dq2pd|pd2dq|pi2pd|pd2pi)[lq]?$/)
    integer = ((m ~ /^p/ || m ~ /^mov(d|q|dq[au]|q2dq|dq2q)$/) && ops ~ /%xmm/)
    other = (m ~ /^(lfence|mfence|clflush|movnti|maskmovdqu)$/)
    if (double || convert || integer || other) print
  }')
if [ -n "$sse2" ]; then
  echo "$library: SSE2 instructions:" >&2
  printf '%s\n' "$sse2" | sort | uniq -c | sort -rn | head -40 >&2
  exit 1
fi
singles=$(printf '%s\n' "$code" | grep -cE '^(add|sub|mul)ss\s' || true)
if [ "$singles" -eq 0 ]; then
  echo "$library: no SSE scalar single operation found; is this the right library?" >&2
  exit 1
fi
echo "$library: $(printf '%s\n' "$code" | wc -l) instructions, none of them SSE2; $singles SSE scalar single operations"
