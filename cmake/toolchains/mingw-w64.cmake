# What the Windows toolchains share: Debian's mingw-w64 cross compiler for
# WAHKERN_MINGW_TRIPLE (its POSIX thread model, which has std::mutex for GoogleTest;
# winpthread is linked in statically), programs run under WAHKERN_WINE_LAUNCHER.
# Included by mingw-i686.cmake and mingw-x86_64.cmake after they set both.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${WAHKERN_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${WAHKERN_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${WAHKERN_MINGW_TRIPLE}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${WAHKERN_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Executables carry their runtime with them, so they run under wine as they are.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../${WAHKERN_WINE_LAUNCHER})
