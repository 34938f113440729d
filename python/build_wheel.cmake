# Builds the wheel from a staging folder: the module's sources, the packaging files, the
# version, a short README and the libraries under their SONAMEs (real files: a wheel
# holds no links), then python3 -m build --wheel --no-isolation, offline.
# The libraries are stripped of their debugging sections when STRIP names a strip program.
#   cmake -DPYTHON=... -DSOURCE=<python/> -DSTAGE=... -DOUT=... -DVERSION=...
#         -DREADME=... -DLIBRARIES="path=soname;..." [-DSTRIP=...] -P build_wheel.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${STAGE})
file(MAKE_DIRECTORY ${STAGE}/wahkern/_libs ${OUT})
file(GLOB sources ${SOURCE}/wahkern/*.py)
file(COPY ${sources} DESTINATION ${STAGE}/wahkern)
file(COPY ${SOURCE}/pyproject.toml ${SOURCE}/setup.py DESTINATION ${STAGE})
file(COPY_FILE ${README} ${STAGE}/README.txt)
file(WRITE ${STAGE}/VERSION "${VERSION}\n")
foreach(pair ${LIBRARIES})
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 library)
  list(GET pair 1 soname)
  file(COPY_FILE ${library} ${STAGE}/wahkern/_libs/${soname})
  if(STRIP)
    execute_process(COMMAND ${STRIP} --strip-debug ${STAGE}/wahkern/_libs/${soname} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endforeach()
file(GLOB old ${OUT}/wahkern-*.whl)
if(old)
  file(REMOVE ${old})
endif()
execute_process(COMMAND ${PYTHON} -m build --wheel --no-isolation --outdir ${OUT} ${STAGE}
                RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(failed)
  message(FATAL_ERROR "python3 -m build failed:\n${said}")
endif()
file(GLOB wheel ${OUT}/wahkern-${VERSION}-*.whl)
if(NOT wheel)
  message(FATAL_ERROR "python3 -m build made no wahkern-${VERSION} wheel in ${OUT}:\n${said}")
endif()
