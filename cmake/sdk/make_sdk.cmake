# Lays out the Windows SDK and zips it (see wahkern_sdk.cmake):
#   cmake -DNAME=wahkern-<v>-win32 -DSTAGE=<dir> -DZIP_FILE=<zip> -DZIP=<zip program>
#         -DDLLTOOL=<llvm-dlltool> -DSTRIP=<strip> -DDLLS=<a.dll|b.dll|...> -DIMPORT_DIR=<dir of lib*.dll.a>
#         -DDESIGNER_DEF=<def> [-DOLDER_DIR=<dir of the older release's DLLs>]
#         -DSOURCE_DIR=<tree> -P make_sdk.cmake
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${err}")
  endif()
endfunction()

# One DLL with its .def, MinGW and MSVC import libraries into <root>/bin and <root>/lib.
# A kernel variant's .def lists its two processing functions; the string class it also
# exports is C++ for MinGW g++ and stays in the MinGW import library.
function(add_dll dll import_dir def bin lib)
  get_filename_component(base ${dll} NAME_WE)
  file(COPY ${dll} DESTINATION ${bin})
  # Without the debugging information, which stays in the build.
  run(${STRIP} --strip-debug ${bin}/${base}.dll)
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
  run(${DLLTOOL} -m i386 -d ${lib}/${base}.def -D ${base}.dll -l ${lib}/${base}.lib)
endfunction()

set(root ${STAGE}/${NAME})
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${root}/bin ${root}/lib ${root}/include/wahkern ${root}/examples)
string(REPLACE "|" ";" DLLS "${DLLS}")
foreach(dll ${DLLS})
  get_filename_component(base ${dll} NAME_WE)
  set(def)
  if(base STREQUAL "wahkern_designer")
    set(def ${DESIGNER_DEF})
  endif()
  add_dll(${dll} ${IMPORT_DIR} "${def}" ${root}/bin ${root}/lib)
endforeach()

if(OLDER_DIR AND EXISTS ${OLDER_DIR})
  file(GLOB older_dlls ${OLDER_DIR}/wahkern_*.dll)
  list(FILTER older_dlls EXCLUDE REGEX "wahkern_designer\\.dll$")
  if(older_dlls)
    # Where the loader looks for the older release beside a current installation.
    foreach(dll ${older_dlls})
      add_dll(${dll} ${OLDER_DIR}/../lib "" ${root}/bin/wahkern-older ${root}/lib/wahkern-older)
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
