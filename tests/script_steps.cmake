# Steps the test scripts run with `cmake -P` share (installed package, Debian package,
# Windows SDK archive).

# run(<command> [args...]): runs it and stops the script with its output when it fails;
# its standard output is left in `out`.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
endfunction()

# compare_output(<expected file> <command> [args...]): runs the command and compares its
# standard output with the file, line ends aside.
function(compare_output expected_file)
  run(${ARGN})
  string(REPLACE "\r\n" "\n" out "${out}")
  file(READ ${expected_file} want)
  if(NOT out STREQUAL want)
    message(FATAL_ERROR "${ARGN} printed\n${out}\nwhere ${expected_file} has\n${want}")
  endif()
endfunction()

# compare_listing(<what> <found list> <wanted list>): the two lists, sorted, must be equal;
# otherwise says what is missing and what is not expected.
function(compare_listing what found wanted)
  list(SORT found)
  list(SORT wanted)
  if(NOT found STREQUAL wanted)
    set(missing ${wanted})
    list(REMOVE_ITEM missing ${found})
    set(extra ${found})
    list(REMOVE_ITEM extra ${wanted})
    message(FATAL_ERROR "${what}\nmissing: ${missing}\nunexpected: ${extra}")
  endif()
endfunction()
