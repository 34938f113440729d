#!/bin/sh
# Runs a Windows program under 32-bit wine, quietly, in the build's own wine prefix
# (created on first use) so that tests do not depend on the user's ~/.wine.
: "${WINEPREFIX:=${WAHKERN_WINEPREFIX:-${HOME:-/tmp}/.wine-wahkern}}"
export WINEPREFIX
export WINEDEBUG=-all
export WINEARCH=win32
export WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$@"
