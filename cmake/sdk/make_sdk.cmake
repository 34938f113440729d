# Lays out the Windows SDK and zips it (see wahkern_sdk.cmake):
#   cmake -DNAME=wahkern-<v>-win32 -DSTAGE=<dir> -DZIP_FILE=<zip> -DZIP=<zip program>
#         -DDLLTOOL=<llvm-dlltool> -DSTRIP=<strip> -DDLLS=<a.dll|b.dll|...> -DIMPORT_DIR=<dir of lib*.dll.a>
#         -DDESIGNER_DEF=<def> [-DOLDER_DIR=<dir of the older release's DLLs>]
#         [-DX64_DIR=<build folder of the 64-bit DLLs>] -DSOURCE_DIR=<tree> -P make_sdk.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${err}")
  endif()
endfunction()

# One DLL with its .def, MinGW and MSVC import libraries into <root>/bin and <root>/lib.
# A kernel variant's .def lists its two processing functions; the string class it also
# exports is C++ for MinGW g++ and stays in the MinGW import library. <machine> is
# llvm-dlltool's name for the DLL's processor, <strip> the strip program that reads it.
function(add_dll dll import_dir def bin lib machine strip)
  get_filename_component(base ${dll} NAME_WE)
  file(COPY ${dll} DESTINATION ${bin})
  # Without the debugging information, which stays in the build.
  run(${strip} --strip-debug ${bin}/${base}.dll)
  if(def)
    file(COPY ${def} DESTINATION ${lib})
  else()
    file(WRITE ${lib}/${base}.def
"; ${base}.dll: a wahkern kernel variant (<wahkern/wahkern.h>). The two processing
; functions, __cdecl, exported undecorated.
LIBRARY ${base}.dll
EXPORTS
    GuitarWahWahMproc
    GuitarWahWahSproc
")
  endif()
  file(COPY ${import_dir}/lib${base}.dll.a DESTINATION ${lib})
  run(${DLLTOOL} -m ${machine} -d ${lib}/${base}.def -D ${base}.dll -l ${lib}/${base}.lib)
endfunction()

# The designer's .def for the designer DLL, the generated one for a variant.
function(add_dlls dlls import_dir bin lib machine strip)
  foreach(dll ${dlls})
    get_filename_component(base ${dll} NAME_WE)
    set(def)
    if(base STREQUAL "wahkern_designer")
      set(def ${DESIGNER_DEF})
    endif()
    add_dll(${dll} ${import_dir} "${def}" ${bin} ${lib} ${machine} ${strip})
  endforeach()
endfunction()

set(root ${STAGE}/${NAME})
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${root}/bin ${root}/lib ${root}/include/wahkern ${root}/examples)
string(REPLACE "|" ";" DLLS "${DLLS}")
add_dlls("${DLLS}" ${IMPORT_DIR} ${root}/bin ${root}/lib i386 ${STRIP})

# The 64-bit DLLs of the same names in x64/, stripped with the 64-bit build's own strip,
# when that build is there (the win64 preset, built first; make check and make dist do).
include(${CMAKE_CURRENT_LIST_DIR}/build_cache.cmake)
build_cache_value("${X64_DIR}" CMAKE_STRIP x64_strip)
if(X64_DIR AND x64_strip)
  set(x64_dlls)
  foreach(dll ${DLLS})
    get_filename_component(name ${dll} NAME)
    if(NOT EXISTS ${X64_DIR}/bin/${name})
      message(FATAL_ERROR "${X64_DIR}/bin/${name} is missing: build the win64 preset first")
    endif()
    list(APPEND x64_dlls ${X64_DIR}/bin/${name})
  endforeach()
  add_dlls("${x64_dlls}" ${X64_DIR}/lib ${root}/bin/x64 ${root}/lib/x64 i386:x86-64 ${x64_strip})
endif()

if(OLDER_DIR AND EXISTS ${OLDER_DIR})
  file(GLOB older_dlls ${OLDER_DIR}/wahkern_*.dll)
  list(FILTER older_dlls EXCLUDE REGEX "wahkern_designer\\.dll$")
  if(older_dlls)
    # Where the loader looks for the older release beside a current installation.
    foreach(dll ${older_dlls})
      add_dll(${dll} ${OLDER_DIR}/../lib "" ${root}/bin/wahkern-older ${root}/lib/wahkern-older i386 ${STRIP})
    endforeach()
  endif()
endif()

# The C interface only: the C++ host headers go with a C++ library this archive does not
# hold.
file(GLOB headers ${SOURCE_DIR}/include/wahkern/*.h)
file(COPY ${headers} DESTINATION ${root}/include/wahkern)
file(COPY ${SOURCE_DIR}/README.md ${SOURCE_DIR}/LICENSE ${SOURCE_DIR}/CHANGELOG.md DESTINATION ${root})
file(COPY ${SOURCE_DIR}/docs/USING_THE_SDK.md DESTINATION ${root})
file(COPY ${SOURCE_DIR}/examples/c_host.c DESTINATION ${root}/examples)

get_filename_component(zip_dir ${ZIP_FILE} DIRECTORY)
file(MAKE_DIRECTORY ${zip_dir})
file(REMOVE ${ZIP_FILE})
execute_process(COMMAND ${ZIP} -q -r -X ${ZIP_FILE} ${NAME} WORKING_DIRECTORY ${STAGE} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "zip failed (${rc}) making ${ZIP_FILE}")
endif()
