# 64-bit Windows (Debian's g++-mingw-w64-x86-64); programs run under wine64.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(WAHKERN_MINGW_TRIPLE x86_64-w64-mingw32)
set(WAHKERN_WINE_LAUNCHER run-under-wine64.sh)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
