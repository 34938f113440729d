# Runs PROGRAM [ARGS] and compares its standard output with the file EXPECTED, line by
# line: cmake -DPROGRAM=... [-DRUN=<emulator>] [-DARGS=...] -DEXPECTED=... -P this
# (also included by sdk_archive_test.cmake, which defines compare_output itself).
function(compare_output expected_file)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  string(REPLACE "\r\n" "\n" out "${out}")
  file(READ ${expected_file} want)
  if(NOT out STREQUAL want)
    message(FATAL_ERROR "${ARGN} printed\n${out}\nwhere ${expected_file} has\n${want}")
  endif()
endfunction()

if(PROGRAM)
  compare_output(${EXPECTED} ${RUN} ${PROGRAM} ${ARGS})
endif()
