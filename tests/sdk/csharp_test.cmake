# The C# P/Invoke block of docs/USING_THE_SDK.md, as a C# developer copies it: taken from
# the page unchanged, compiled with Mono's mcs beside csharp/process_file.cs, and run
# under mono against this build's Linux libraries. The demo riff, as a float file, goes
# through wahwah process and through the C# host, with the default variant and with a
# named one: the C# host must give wahwah's bits.
#   cmake -DDOC=... -DPROGRAM=<process_file.cs> -DMCS=... -DMONO=... -DWAHWAH=... -DLIBDIR=...
#         -DWORK_DIR=... -P this
include(${CMAKE_CURRENT_LIST_DIR}/../script_steps.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

# The page's first csharp block.
file(READ ${DOC} page)
string(FIND "${page}" "```csharp\n" begin)
if(begin LESS 0)
  message(FATAL_ERROR "${DOC} has no csharp block")
endif()
math(EXPR begin "${begin} + 10")
string(SUBSTRING "${page}" ${begin} -1 rest)
string(FIND "${rest}" "\n```" end)
string(SUBSTRING "${rest}" 0 ${end} block)
file(WRITE ${WORK_DIR}/Wahkern.cs "${block}\n")

run(${MCS} -warnaserror+ -nologo -out:${WORK_DIR}/process_file.exe ${WORK_DIR}/Wahkern.cs ${PROGRAM})

run(${WAHWAH} demo -q ${WORK_DIR}/demo)
run(${WAHWAH} process -q --bypass --format wav32f ${WORK_DIR}/demo/riff-dry.wav ${WORK_DIR}/dry.wav)
# Each case: the variant (empty: wahwah's and the designer's default for this processor).
foreach(variant "" generic)
  set(choice)
  if(variant)
    set(choice --variant ${variant})
  endif()
  run(${WAHWAH} process -q --preset funk ${choice} --format wav32f ${WORK_DIR}/dry.wav ${WORK_DIR}/wahwah.wav)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${LIBDIR} ${MONO} ${WORK_DIR}/process_file.exe ${LIBDIR}
      ${WORK_DIR}/dry.wav ${WORK_DIR}/wahwah.wav ${variant})
  message(STATUS "${out}")
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
