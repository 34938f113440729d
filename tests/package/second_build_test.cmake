# Configuring a finished build again and building it has nothing to do: no step of the
# build (the package's compressed changelogs among them) depends on the time it runs.
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -P this
include(${CMAKE_CURRENT_LIST_DIR}/../script_steps.cmake)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR})
# A real build, not Ninja's dry run: a dry run cannot tell the outcome of the check of
# CONFIGURE_DEPENDS globs, and so always lists a re-run of CMake. (The test runs alone.)
run(${CMAKE_COMMAND} --build ${BUILD_DIR})
if(NOT out MATCHES "ninja: no work to do")
  message(FATAL_ERROR "configured again, the build would still run:\n${out}")
endif()
