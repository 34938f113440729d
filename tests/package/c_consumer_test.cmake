# C hosts of the installed package through pkg-config, as a Meson or a Make user builds
# them: the build installed into a fresh prefix, then examples/c_host.c built once by
# Meson (c_consumer/meson.build, dependency('wahkern-designer')) and once by the compiler
# with `pkg-config --cflags --libs wahkern-designer`, each run against the installed
# variants; both print what the Linux build's c_host prints (EXPECTED).
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DCC=<C compiler> -DMESON=<meson>
#         -DPKG_CONFIG=<pkg-config> -DVERSION=... -DLIBDIR=lib -DEXPECTED=...
#         [-DC_FLAGS=... -DLINK_FLAGS=...] -P this
include(${CMAKE_CURRENT_LIST_DIR}/../script_steps.cmake)

set(prefix ${WORK_DIR}/prefix)
file(REMOVE_RECURSE ${WORK_DIR})
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
set(env PKG_CONFIG_PATH=${prefix}/${LIBDIR}/pkgconfig LD_LIBRARY_PATH=${prefix}/${LIBDIR})

# The module itself: this version, the installed prefix, the designer library.
run(${CMAKE_COMMAND} -E env ${env} ${PKG_CONFIG} --modversion wahkern-designer)
if(NOT out STREQUAL "${VERSION}\n")
  message(FATAL_ERROR "pkg-config wahkern-designer is version '${out}', not ${VERSION}")
endif()
run(${CMAKE_COMMAND} -E env ${env} ${PKG_CONFIG} --cflags wahkern-designer)
separate_arguments(cflags UNIX_COMMAND "${out}")
run(${CMAKE_COMMAND} -E env ${env} ${PKG_CONFIG} --libs wahkern-designer)
separate_arguments(libs UNIX_COMMAND "${out}")
if(NOT cflags STREQUAL "-I${prefix}/include" OR NOT libs STREQUAL "-L${prefix}/${LIBDIR};-lwahkern_designer")
  message(FATAL_ERROR "pkg-config wahkern-designer gave '${cflags}' and '${libs}'")
endif()
separate_arguments(user_cflags UNIX_COMMAND "${C_FLAGS}")
separate_arguments(user_ldflags UNIX_COMMAND "${LINK_FLAGS}")

# Make-style: the compiler with what pkg-config says, and the generic variant c_host.c
# calls through its library.
file(MAKE_DIRECTORY ${WORK_DIR}/make)
run(${CC} -std=c11 -Wall -Wextra -pedantic -Werror ${user_cflags} ${cflags} ${SOURCE_DIR}/examples/c_host.c
    ${user_ldflags} ${libs} -lwahkern_generic -o ${WORK_DIR}/make/c_host)
compare_output(${EXPECTED} ${CMAKE_COMMAND} -E env ${env} ${WORK_DIR}/make/c_host ${prefix}/${LIBDIR})
message(STATUS "c_host built with pkg-config --cflags --libs wahkern-designer: the expected output")

# Meson, from a project folder of its own.
set(project ${WORK_DIR}/meson-project)
file(COPY ${CMAKE_CURRENT_LIST_DIR}/c_consumer/meson.build ${SOURCE_DIR}/examples/c_host.c DESTINATION ${project})
run(${CMAKE_COMMAND} -E env ${env} CC=${CC} "CFLAGS=${C_FLAGS}" "LDFLAGS=${LINK_FLAGS}"
    ${MESON} setup ${WORK_DIR}/meson-build ${project})
run(${MESON} compile -C ${WORK_DIR}/meson-build)
compare_output(${EXPECTED} ${CMAKE_COMMAND} -E env ${env} ${WORK_DIR}/meson-build/c_host ${prefix}/${LIBDIR})
message(STATUS "c_host built by Meson with dependency('wahkern-designer'): the expected output")
file(REMOVE_RECURSE ${WORK_DIR})
