# The Windows SDK archive as a host developer gets it: unpacked into an empty folder, its
# contents as listed in CONTENTS (lines under "x64:" when the 64-bit build X64_DIR is
# there, under "older:" only WITH_OLDER), the example C host built from the archive alone
# (its headers, its import libraries: once the MinGW ones, once the MSVC ones made by
# llvm-dlltool) and run from bin/ under wine, and the same for 64 bits from bin/x64 under
# wine64 with the 64-bit build's compiler; each output must be the Linux x86-64 build's
# (EXPECTED).
#   cmake -DZIP_FILE=... -DWORK_DIR=... -DCC=<mingw gcc> -DRUN=<wine wrapper> -DOBJDUMP=<its objdump>
#         [-DX64_DIR=<win64 build folder> -DRUN64=<wine64 wrapper>] -DEXPECTED=...
#         -DCONTENTS=... -DWITH_OLDER=ON|OFF -P this
include(${CMAKE_CURRENT_LIST_DIR}/../script_steps.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/sdk/build_cache.cmake)
build_cache_value("${X64_DIR}" WAHKERN_SDK_C_COMPILER cc64)
build_cache_value("${X64_DIR}" CMAKE_OBJDUMP objdump64)
set(WITH_X64 OFF)
if(cc64)
  set(WITH_X64 ON)
endif()

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP_FILE} WORKING_DIRECTORY ${WORK_DIR} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot unpack ${ZIP_FILE}")
endif()
file(GLOB roots LIST_DIRECTORIES true RELATIVE ${WORK_DIR} ${WORK_DIR}/*)
get_filename_component(zip_name ${ZIP_FILE} NAME)
string(REGEX REPLACE "\\.zip$" "" top "${zip_name}")
if(NOT roots STREQUAL top)
  message(FATAL_ERROR "the archive should hold one folder ${top}, it holds: ${roots}")
endif()
set(root ${WORK_DIR}/${top})

# Contents.
file(GLOB_RECURSE found RELATIVE ${root} ${root}/*)
file(STRINGS ${CONTENTS} listed REGEX "^[^#]")
set(wanted)
set(section current)
foreach(line ${listed})
  if(line MATCHES "^([a-z0-9]+):$")
    set(section ${CMAKE_MATCH_1})
  elseif(section STREQUAL "current" OR (section STREQUAL "x64" AND WITH_X64) OR (section STREQUAL "older" AND WITH_OLDER))
    list(APPEND wanted ${line})
  endif()
endforeach()
compare_listing("archive contents differ from ${CONTENTS}" "${found}" "${wanted}")

# Each architecture: <bits>|<compiler>|<launcher>|<objdump>|<folder below bin/ and lib/>.
set(architectures "32|${CC}|${RUN}|${OBJDUMP}|")
if(WITH_X64)
  list(APPEND architectures "64|${cc64}|${RUN64}|${objdump64}|/x64")
endif()
foreach(architecture ${architectures})
  string(REPLACE "|" ";" architecture "${architecture}")
  list(POP_FRONT architecture bits cc run objdump)
  set(bin ${root}/bin${architecture})
  set(lib ${root}/lib${architecture})

  # The DLLs are of this architecture (the other one's objdump cannot read them) and
  # import only the system and the C runtime (nothing of MinGW's).
  file(GLOB dlls ${bin}/*.dll ${bin}/wahkern-older/*.dll)
  foreach(dll ${dlls})
    execute_process(COMMAND ${objdump} -p ${dll} OUTPUT_VARIABLE dump RESULT_VARIABLE rc ERROR_VARIABLE err)
    string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
    list(REMOVE_ITEM imports "DLL Name: KERNEL32.dll" "DLL Name: msvcrt.dll")
    if(NOT rc EQUAL 0 OR imports)
      message(FATAL_ERROR "${dll} is no ${bits}-bit DLL importing only KERNEL32.dll and msvcrt.dll: ${imports}${err}")
    endif()
  endforeach()

  # The example host, from the archive alone, with each kind of import library.
  set(builds
      "mingw|${lib}/libwahkern_designer.dll.a|${lib}/libwahkern_generic.dll.a"
      "msvc|${lib}/wahkern_designer.lib|${lib}/wahkern_generic.lib")
  foreach(build ${builds})
    string(REPLACE "|" ";" build "${build}")
    list(POP_FRONT build kind)
    set(exe ${bin}/c_host_${kind}.exe)
    execute_process(COMMAND ${cc} -std=c11 -Wall -Wextra -pedantic -Werror -O2 -I${root}/include
                            ${root}/examples/c_host.c ${build} -o ${exe}
                    RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "building the ${bits}-bit example host against the ${kind} import libraries failed:\n${err}")
    endif()
    compare_output(${EXPECTED} ${run} ${exe})
    message(STATUS "${bits}-bit c_host (${kind} import libraries): the Linux x86-64 output")
  endforeach()
endforeach()

# The older release beside it, where the loader looks for it.
if(WITH_OLDER)
  file(GLOB older ${root}/bin/wahkern-older/*.dll)
  foreach(dll ${older})
    execute_process(COMMAND ${OBJDUMP} -p ${dll} OUTPUT_VARIABLE dump)
    string(REGEX MATCHALL "\\] Guitar[A-Za-z]+" exports "${dump}")
    if(NOT exports MATCHES "GuitarWahWahMproc" OR NOT exports MATCHES "GuitarWahWahSproc")
      message(FATAL_ERROR "${dll} does not export the two processing functions")
    endif()
  endforeach()
endif()
file(REMOVE_RECURSE ${WORK_DIR})
