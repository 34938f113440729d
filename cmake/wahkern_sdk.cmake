# The Windows SDK archive, wahkern-<version>-win32.zip in <build>/dist: the variant DLLs
# and the designer DLL, a .def file and import libraries for MinGW (lib<dll>.dll.a, from
# the linker) and for MSVC (<dll>.lib, made from the .def by Debian's llvm-dlltool), the
# public C headers, the README, LICENSE, CHANGELOG, the page on using it from MSVC, C# and
# Python, and the example C host. The 32-bit build makes it (the win32 preset); beside its
# own DLLs it takes:
# - the 64-bit ones into bin/x64 and lib/x64 when WAHKERN_SDK_X64_DIR names the build
#   folder of the win64 preset (built first);
# - the older release into bin/wahkern-older and lib/wahkern-older when
#   WAHKERN_SDK_OLDER_DIR names the build folder of its DLLs (the older-win32 preset's
#   bin/, built first).
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  # The 64-bit build's part: the archive's test builds its 64-bit example host with this
  # build's compiler (which the toolchain file sets, so that the cache has it otherwise not).
  set(WAHKERN_SDK_C_COMPILER ${CMAKE_C_COMPILER} CACHE INTERNAL "C compiler for the SDK archive's 64-bit example host")
endif()
if(NOT WIN32 OR NOT WAHKERN_RELEASE STREQUAL "current" OR NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  return()
endif()
find_program(WAHKERN_ZIP zip)
find_program(WAHKERN_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14)
if(NOT WAHKERN_ZIP OR NOT WAHKERN_DLLTOOL)
  message(STATUS "Windows SDK archive: not built (needs zip and llvm-dlltool; Debian: zip, llvm)")
  return()
endif()
set(WAHKERN_SDK_OLDER_DIR "" CACHE PATH "Folder of the older release's DLLs to put into the SDK archive")
set(WAHKERN_SDK_X64_DIR "" CACHE PATH "Build folder of the 64-bit Windows DLLs to put into the SDK archive")

set(WAHKERN_SDK_NAME wahkern-${PROJECT_VERSION}-win32)
set(WAHKERN_SDK_ZIP ${CMAKE_BINARY_DIR}/dist/${WAHKERN_SDK_NAME}.zip CACHE INTERNAL "")
list(TRANSFORM WAHKERN_VARIANT_TARGETS REPLACE "(.+)" "$<TARGET_FILE:\\1>" OUTPUT_VARIABLE dlls)
list(APPEND dlls $<TARGET_FILE:wahkern_designer>)
string(REPLACE ";" "|" dlls "${dlls}")
# Rebuilt on every build (a second or so): what goes in may come from other build
# folders, the older release's and the 64-bit one, which this one cannot track.
add_custom_target(wahkern_sdk ALL
    COMMAND ${CMAKE_COMMAND} -DNAME=${WAHKERN_SDK_NAME} -DSTAGE=${CMAKE_BINARY_DIR}/sdk -DZIP_FILE=${WAHKERN_SDK_ZIP}
            -DZIP=${WAHKERN_ZIP} -DDLLTOOL=${WAHKERN_DLLTOOL} -DSTRIP=${CMAKE_STRIP}
            "-DDLLS=${dlls}"
            -DIMPORT_DIR=${CMAKE_ARCHIVE_OUTPUT_DIRECTORY} -DDESIGNER_DEF=${WAHKERN_DESIGNER_DEF}
            -DOLDER_DIR=${WAHKERN_SDK_OLDER_DIR} -DX64_DIR=${WAHKERN_SDK_X64_DIR}
            -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
            -P ${CMAKE_CURRENT_LIST_DIR}/sdk/make_sdk.cmake
    COMMENT "Packing ${WAHKERN_SDK_NAME}.zip"
    VERBATIM)
add_dependencies(wahkern_sdk wahkern_designer ${WAHKERN_VARIANT_TARGETS})
