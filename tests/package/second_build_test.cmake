# Configuring a finished build again and building it has nothing to do: no step of the
# build (the package's compressed changelogs among them) depends on the time it runs.
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -P this
include(${CMAKE_CURRENT_LIST_DIR}/../script_steps.cmake)
run(${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${BUILD_DIR})
# Ninja's dry run lists what it would do.
run(${CMAKE_COMMAND} --build ${BUILD_DIR} -- -n)
if(NOT out MATCHES "no work to do")
  message(FATAL_ERROR "configured again, the build would still run:\n${out}")
endif()
