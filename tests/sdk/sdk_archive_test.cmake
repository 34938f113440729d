# The Windows SDK archive as a host developer gets it: unpacked into an empty folder, its
# contents as listed in CONTENTS (lines under "older:" only WITH_OLDER), the example C
# host built from the archive alone (its headers, its import libraries: once the MinGW
# ones, once the MSVC ones made by llvm-dlltool) and run from bin/ under wine, where its
# output must be the Linux build's (EXPECTED).
#   cmake -DZIP_FILE=... -DWORK_DIR=... -DCC=<mingw gcc> -DRUN=<wine wrapper> -DEXPECTED=...
#         -DCONTENTS=... -DWITH_OLDER=ON|OFF -P this
include(${CMAKE_CURRENT_LIST_DIR}/../script_steps.cmake)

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
  if(line STREQUAL "older:")
    set(section older)
  elseif(section STREQUAL "current" OR WITH_OLDER)
    list(APPEND wanted ${line})
  endif()
endforeach()
compare_listing("archive contents differ from ${CONTENTS}" "${found}" "${wanted}")

# The DLLs import only the system and the C runtime (nothing of MinGW's).
find_program(OBJDUMP NAMES i686-w64-mingw32-objdump REQUIRED)
file(GLOB_RECURSE dlls ${root}/bin/*.dll)
foreach(dll ${dlls})
  execute_process(COMMAND ${OBJDUMP} -p ${dll} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
  string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
  list(REMOVE_ITEM imports "DLL Name: KERNEL32.dll" "DLL Name: msvcrt.dll")
  if(NOT rc EQUAL 0 OR imports)
    message(FATAL_ERROR "${dll} imports more than KERNEL32.dll and msvcrt.dll: ${imports}")
  endif()
endforeach()

# The example host, from the archive alone, with each kind of import library.
set(builds
    "mingw|${root}/lib/libwahkern_designer.dll.a|${root}/lib/libwahkern_generic.dll.a"
    "msvc|${root}/lib/wahkern_designer.lib|${root}/lib/wahkern_generic.lib")
foreach(build ${builds})
  string(REPLACE "|" ";" build "${build}")
  list(POP_FRONT build kind)
  set(exe ${root}/bin/c_host_${kind}.exe)
  execute_process(COMMAND ${CC} -std=c11 -Wall -Wextra -pedantic -Werror -O2 -I${root}/include
                          ${root}/examples/c_host.c ${build} -o ${exe}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building the example host against the ${kind} import libraries failed:\n${err}")
  endif()
  compare_output(${EXPECTED} ${RUN} ${exe})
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
