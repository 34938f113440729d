# The .deb as a user gets it (see CMakeLists.txt), and as dpkg installs and purges it:
#   cmake -DBUILD_DIR=... -DSOURCE_DIR=... -DWORK_DIR=... -DGENERATOR=... -DCONTENTS=...
#         -DVERSION=... -DLIBDIR=lib -DPYTHON=/usr/bin/python3 -DC_HOST_EXPECTED=... -P this
cmake_minimum_required(VERSION 3.25)  # "@VERSION@" below is text, not a variable
include(${CMAKE_CURRENT_LIST_DIR}/../script_steps.cmake)

file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR}/cpack)
execute_process(COMMAND cpack -G DEB --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK_DIR}/cpack
                WORKING_DIRECTORY ${WORK_DIR}/cpack RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cpack failed (${rc}):\n${out}\n${err}")
endif()
file(GLOB deb ${WORK_DIR}/cpack/dist/wahkern_${VERSION}-1_*.deb)
if(NOT deb)
  message(FATAL_ERROR "cpack made no wahkern_${VERSION}-1_<arch>.deb:\n${out}")
endif()

# lintian: warnings are reported, errors fail. Its temporary files (it leaves some
# behind) go into the work folder, which is removed at the end, not into /tmp.
file(MAKE_DIRECTORY ${WORK_DIR}/tmp)
run(${CMAKE_COMMAND} -E env TMPDIR=${WORK_DIR}/tmp lintian --fail-on error ${deb})
message(STATUS "lintian:\n${out}")

# The file list: "path" or "path -> target", as dpkg-deb -c lists them.
run(dpkg-deb -c ${deb})
string(REGEX REPLACE "\n$" "" out "${out}")
string(REPLACE "\n" ";" lines "${out}")
set(found)
foreach(line ${lines})
  string(REGEX REPLACE "^[^ ]+ +[^ ]+ +[0-9]+ +[0-9-]+ +[0-9:]+ +\\./" "" entry "${line}")
  if(NOT entry MATCHES "/$")  # folders follow from the files
    list(APPEND found "${entry}")
  endif()
endforeach()
file(STRINGS ${CONTENTS} wanted REGEX "^[^#]")
string(REPLACE "@VERSION@" "${VERSION}" wanted "${wanted}")
string(REPLACE "@LIBDIR@" "${LIBDIR}" wanted "${wanted}")
compare_listing("package contents differ from ${CONTENTS}" "${found}" "${wanted}")

# Installed with dpkg, the module run, purged: nothing left (purge_test.sh; it needs root
# and says so when it skips).
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/purge_test.sh ${deb} ${WORK_DIR}/purge
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 AND NOT rc EQUAL 77)
  message(FATAL_ERROR "install and purge (${rc}):\n${out}\n${err}")
endif()
message(STATUS "${out}")

# Unpacked into an empty root: nothing of the build tree is used from here on.
set(root ${WORK_DIR}/root)
run(dpkg -x ${deb} ${root})
set(usr ${root}/usr)

# The manual page renders without a warning and has a section per subcommand.
execute_process(COMMAND man --warnings -l ${usr}/share/man/man1/wahwah.1.gz RESULT_VARIABLE rc
                OUTPUT_VARIABLE page ERROR_VARIABLE warnings)
foreach(section "NAME" "SYNOPSIS" "WAHWAH PROCESS" "WAHWAH DEMO" "WAHWAH PLOT" "WAHWAH INFO" "WAHWAH PRESETS")
  if(NOT page MATCHES "\n${section}\n")
    message(FATAL_ERROR "the manual page has no section ${section}:\n${page}")
  endif()
endforeach()
if(NOT rc EQUAL 0 OR warnings)
  message(FATAL_ERROR "man --warnings on the manual page (${rc}):\n${warnings}")
endif()

run(${usr}/bin/wahwah --version)
if(NOT out STREQUAL "wahwah ${VERSION}\n")
  message(FATAL_ERROR "installed wahwah --version printed '${out}'")
endif()
# It finds the variants in ../lib beside itself.
run(${usr}/bin/wahwah info)
if(NOT out MATCHES "${usr}/${LIBDIR}/libwahkern_generic.so.1")
  message(FATAL_ERROR "installed wahwah info did not find the installed variants:\n${out}")
endif()

# A file through the installed wahwah and through the installed Python module: the same.
set(python_env PYTHONPATH=${usr}/lib/python3/dist-packages WAHKERN_LIBRARY_DIR=${usr}/${LIBDIR}
    PYTHONDONTWRITEBYTECODE=1)
# (No semicolons in the Python: they would split the CMake argument.)
run(${PYTHON} -c "import numpy as np, soundfile as sf
t = np.arange(24000) / 48000.0
sf.write('${WORK_DIR}/in.wav', (0.5 * np.sin(2 * np.pi * 220 * t) * np.exp(-4 * t)).astype(np.float32), 48000, subtype='FLOAT')")
run(${usr}/bin/wahwah process -q --preset classic --variant athlon ${WORK_DIR}/in.wav ${WORK_DIR}/wahwah.wav)
run(${CMAKE_COMMAND} -E env ${python_env} ${PYTHON} -m wahkern process -q --preset classic --variant athlon
    ${WORK_DIR}/in.wav ${WORK_DIR}/python.wav)
run(${CMAKE_COMMAND} -E env ${python_env} ${PYTHON} -c "import soundfile as sf
a, _ = sf.read('${WORK_DIR}/wahwah.wav', dtype='float32'); b, _ = sf.read('${WORK_DIR}/python.wav', dtype='float32')
assert a.tobytes() == b.tobytes() and len(a) == 24000, 'installed wahwah and python3 -m wahkern differ'")

# The LV2 bundle as installed: its variant is a link to the package's library, which a
# host finds through it and plays.
run(${CMAKE_COMMAND} -E env LV2_PATH=${usr}/lib/lv2 lv2apply -i ${WORK_DIR}/in.wav -o ${WORK_DIR}/lv2.wav
    urn:wahkern:wah-mono)
run(${PYTHON} -c "import numpy as np, soundfile as sf
a, _ = sf.read('${WORK_DIR}/in.wav', dtype='float32')
b, _ = sf.read('${WORK_DIR}/lv2.wav', dtype='float32')
assert len(b) == len(a) and np.isfinite(b).all() and not np.array_equal(a, b), 'the installed plugin did not play'")

# The example hosts, built against the installed CMake package alone.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/examples -B ${WORK_DIR}/examples -G ${GENERATOR} -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_PREFIX_PATH=${usr})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/examples)
run(${WORK_DIR}/examples/example_host)
if(NOT out MATCHES "loaded [a-z_0-9]+ \\(${usr}/${LIBDIR}/libwahkern_" OR NOT out MATCHES "funk preset")
  message(FATAL_ERROR "example host did not run against the unpacked package:\n${out}")
endif()
compare_output(${C_HOST_EXPECTED} ${WORK_DIR}/examples/c_host ${usr}/${LIBDIR})
file(REMOVE_RECURSE ${WORK_DIR})
