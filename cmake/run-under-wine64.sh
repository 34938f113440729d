#!/bin/sh
# Runs a 64-bit Windows program under wine64, quietly, in a 64-bit wine prefix of the
# build's own (created on first use), apart from the 32-bit one of run-under-wine.sh:
# a prefix is one architecture for good.
: "${WINEPREFIX:=${WAHKERN_WINE64PREFIX:-${HOME:-/tmp}/.wine64-wahkern}}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="
# Debian's wine64 package keeps its loader out of PATH.
loader=/usr/lib/wine/wine64
[ -x "$loader" ] || loader=wine64
exec "$loader" "$@"
