# Runs PROGRAM [ARGS] and compares its standard output with the file EXPECTED, line by
# line: cmake -DPROGRAM=... [-DRUN=<emulator>] [-DARGS=...] -DEXPECTED=... -P this
include(${CMAKE_CURRENT_LIST_DIR}/../script_steps.cmake)
compare_output(${EXPECTED} ${RUN} ${PROGRAM} ${ARGS})
