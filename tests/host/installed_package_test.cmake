# Installs the build into a fresh prefix, then builds and runs the example host against
# the installed package, as a host developer would:
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DVARIANTS=<list> [-DTOOLCHAIN=...]
#         [-DC_FLAGS=... -DCXX_FLAGS=... -DLINK_FLAGS=...] -P this
include(${CMAKE_CURRENT_LIST_DIR}/../script_steps.cmake)

if(NOT VARIANTS)
  message(FATAL_ERROR "pass the build's variant list as -DVARIANTS")
endif()
set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file include/wahkern/wahkern.h include/wahkern/wah_blocks.h include/wahkern/wahkern_export.h
             include/wahkern/host/designer.h include/wahkern/host/variant_loader.h
             include/wahkern/wahkern_designer.h lib/libwahkern_designer.so.1
             lib/cmake/wahkern/wahkernConfig.cmake lib/cmake/wahkern/wahkernConfigVersion.cmake
             lib/pkgconfig/wahkern.pc lib/libwahkern_host.a)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# The package names the variants it holds, and holds them.
file(READ ${prefix}/lib/cmake/wahkern/wahkernConfig.cmake config)
string(REPLACE ";" " " variant_list "${VARIANTS}")
if(NOT config MATCHES "set\\(wahkern_VARIANTS ${variant_list}\\)")
  message(FATAL_ERROR "wahkernConfig.cmake does not list the variants ${variant_list}")
endif()
foreach(variant ${VARIANTS})
  # One SOVERSION for every variant: libwahkern_<variant>.so.1, with the link name beside it.
  foreach(file libwahkern_${variant}.so libwahkern_${variant}.so.1)
    if(NOT EXISTS ${prefix}/lib/${file})
      message(FATAL_ERROR "not installed: lib/${file}")
    endif()
  endforeach()
endforeach()

set(toolchain)
if(TOOLCHAIN)
  set(toolchain -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN})
endif()
# The host is built with the flags the package was built with (a sanitizer build's
# library needs its runtime at link time).
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/build -G ${GENERATOR} ${toolchain}
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH=${prefix} "-DCMAKE_C_FLAGS=${C_FLAGS}"
    "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/example_host)
if(NOT out MATCHES "loaded [a-z_0-9]+ \\(${prefix}/lib/libwahkern_"
   OR NOT out MATCHES "classic preset" OR NOT out MATCHES "funk preset")
  message(FATAL_ERROR "example host did not run against the installed package:\n${out}")
endif()

run(${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${prefix}/lib/pkgconfig pkg-config --cflags --libs wahkern)
if(NOT out MATCHES "-I${prefix}/include" OR NOT out MATCHES "-lwahkern_host")
  message(FATAL_ERROR "pkg-config wahkern gave: ${out}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
