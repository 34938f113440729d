# 32-bit Windows (Debian's g++-mingw-w64-i686); programs run under 32-bit wine.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(WAHKERN_MINGW_TRIPLE i686-w64-mingw32)
set(WAHKERN_WINE_LAUNCHER run-under-wine.sh)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
