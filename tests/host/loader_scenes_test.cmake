# Where the loader finds a variant, one scene a row: a host that bundles the designer
# library with the variants in a folder of their own (apart from the program), a library
# planted in the current folder and on PATH, a foreign library, a FIFO, a directory and
# an empty file under a variant's name beside the designer. In each, loader_probe loads
# the designer by its full path and opens the variant with no folder named.
#   cmake -DRUN=<emulator or empty> -DPROBE=... -DDESIGNER=... -DVARIANT_LIBRARY=...
#         -DVARIANT_FILE=<the name the loader looks for> -DPLANTED=... -DWORK_DIR=...
#         -DWINDOWS=ON|OFF -P this
include(${CMAKE_CURRENT_LIST_DIR}/../script_steps.cmake)

get_filename_component(probe_name ${PROBE} NAME)
get_filename_component(designer_name ${DESIGNER} NAME)
set(mark planted-library-ran)

# A path as the program sees it (under wine, the Windows form of the Unix path).
function(native_path path out_var)
  if(WINDOWS)
    run(${RUN} winepath -w ${path})
    string(STRIP "${out}" out)
    set(${out_var} "${out}" PARENT_SCOPE)
  else()
    set(${out_var} "${path}" PARENT_SCOPE)
  endif()
endfunction()

# A fresh scene folder with the program in app/ and the designer in designer/ (the
# program's own folder has no variant); `placed` is what lies beside the designer under
# the variant's name (a file to copy, or fifo, directory, empty, nothing).
function(scene name placed)
  set(dir ${WORK_DIR}/${name})
  file(REMOVE_RECURSE ${dir})
  file(MAKE_DIRECTORY ${dir}/app ${dir}/designer ${dir}/work ${dir}/on-path)
  file(COPY ${PROBE} DESTINATION ${dir}/app)
  file(COPY ${DESIGNER} DESTINATION ${dir}/designer)
  set(target ${dir}/designer/${VARIANT_FILE})
  if(placed STREQUAL "fifo")
    run(mkfifo ${target})
  elseif(placed STREQUAL "directory")
    file(MAKE_DIRECTORY ${target})
  elseif(placed STREQUAL "empty")
    file(TOUCH ${target})
  elseif(NOT placed STREQUAL "nothing")
    file(COPY_FILE ${placed} ${target})
  endif()
  set(scene_dir ${dir} PARENT_SCOPE)
endfunction()

# Runs the probe in `dir`/work (with `dir`/on-path on PATH); leaves its status, the file
# it loaded and its message in probe_status, probe_file and probe_message.
function(probe dir)
  native_path(${dir}/designer/${designer_name} designer)
  native_path(${dir}/on-path on_path)
  set(environment "PATH=${dir}/on-path:$ENV{PATH}")
  if(WINDOWS)
    set(environment "WINEPATH=${on_path}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${RUN} ${dir}/app/${probe_name} ${designer} generic
                  WORKING_DIRECTORY ${dir}/work RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err
                  TIMEOUT 120)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${dir}: loader_probe failed (${rc}):\n${out}\n${err}")
  endif()
  string(REPLACE "\r\n" "\n" out "${out}")
  string(REGEX MATCH "status ([0-9]+)" _ "${out}")
  set(probe_status ${CMAKE_MATCH_1} PARENT_SCOPE)
  string(REGEX MATCH "file ([^\n]*)" _ "${out}")
  set(probe_file "${CMAKE_MATCH_1}" PARENT_SCOPE)
  string(REGEX MATCH "message ([^\n]*)" _ "${out}")
  set(probe_message "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

function(expect_no_mark dir)
  foreach(folder work on-path designer app)
    if(EXISTS ${dir}/${folder}/${mark})
      message(FATAL_ERROR "${dir}: the planted library ran (its mark is in ${folder}/)")
    endif()
  endforeach()
endfunction()

# The message names the file once, on one line.
function(expect_refusal dir reason)
  if(NOT probe_status EQUAL 3)
    message(FATAL_ERROR "${dir}: status ${probe_status} (file ${probe_file}), not WAHKERN_LOAD_FAILED")
  endif()
  if(NOT probe_message MATCHES "${reason}")
    message(FATAL_ERROR "${dir}: the message does not say '${reason}': ${probe_message}")
  endif()
  string(REGEX MATCHALL "${VARIANT_FILE}" named "${probe_message}")
  list(LENGTH named times)
  if(NOT times EQUAL 2)  # "cannot load the current release's FILE: FOLDER/FILE: ..."
    message(FATAL_ERROR "${dir}: the message names the file ${times} times: ${probe_message}")
  endif()
endfunction()

# 1. Bundled: the variant beside the designer is the one loaded, by its full path.
scene(bundled ${VARIANT_LIBRARY})
probe(${scene_dir})
native_path(${scene_dir}/designer/${VARIANT_FILE} wanted)
string(TOLOWER "${probe_file}" found_lower)
string(TOLOWER "${wanted}" wanted_lower)
if(NOT probe_status EQUAL 0 OR NOT found_lower STREQUAL wanted_lower)
  message(FATAL_ERROR "bundled: status ${probe_status}, loaded '${probe_file}', not '${wanted}' ${probe_message}")
endif()
message(STATUS "bundled: loaded ${probe_file}")

# 2. Planted: nothing beside the designer or the program, the planted library under the
#    variant's name in the current folder and on PATH. It never loads; on Windows the
#    open fails, on Linux only the dynamic linker's own search (never the current folder)
#    may still find an installed variant.
scene(planted nothing)
file(COPY_FILE ${PLANTED} ${scene_dir}/work/${VARIANT_FILE})
file(COPY_FILE ${PLANTED} ${scene_dir}/on-path/${VARIANT_FILE})
probe(${scene_dir})
expect_no_mark(${scene_dir})
if(WINDOWS OR NOT probe_status EQUAL 0)
  if(NOT probe_status EQUAL 3)
    message(FATAL_ERROR "planted: status ${probe_status} (file ${probe_file}), not WAHKERN_LOAD_FAILED")
  endif()
elseif(probe_file MATCHES "^${scene_dir}")
  message(FATAL_ERROR "planted: loaded ${probe_file}")
endif()
message(STATUS "planted: status ${probe_status} ${probe_message}${probe_file}")

# 3. A foreign library under the variant's name beside the designer: refused by its
#    exports before it is loaded (its initialiser never runs).
scene(foreign ${PLANTED})
probe(${scene_dir})
expect_no_mark(${scene_dir})
expect_refusal(${scene_dir} "not a wahkern variant library: it exports 3 names")
message(STATUS "foreign: ${probe_message}")

# 4. A FIFO (not on Windows), a directory, an empty file: refused at once, saying what
#    the file is; a FIFO with no writer never blocks.
set(kinds directory "a directory" empty "an empty file")
if(NOT WINDOWS)
  list(PREPEND kinds fifo "a FIFO")
endif()
while(kinds)
  list(POP_FRONT kinds kind reason)
  scene(${kind} ${kind})
  probe(${scene_dir})
  expect_refusal(${scene_dir} "${reason}")
  message(STATUS "${kind}: ${probe_message}")
endwhile()
