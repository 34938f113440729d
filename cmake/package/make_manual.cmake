# The manual page of wahwah, written from its own --help so that it says what the program
# says: the top-level help, then one section per subcommand (the ones the top-level help
# lists) with that subcommand's --help, each as printed; compressed as Debian wants
# (gzip -9n):
#   cmake -DWAHWAH=<program> -DGZIP=... -DVERSION=... -DOUTPUT=<wahwah.1.gz> -P this
function(help variable)
  execute_process(COMMAND ${WAHWAH} ${ARGN} --help RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${WAHWAH} ${ARGN} --help\n${err}")
  endif()
  set(${variable} "${out}" PARENT_SCOPE)
endfunction()

# Text as printed, in no-fill mode: backslashes and minus signs escaped, and a line that
# starts with a dot or an apostrophe kept from being read as a request.
function(as_roff variable text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  set(${variable} ".nf\n${text}.fi\n" PARENT_SCOPE)
endfunction()

help(top)
# The subcommands: the lines under "Subcommands:" of the top-level help.
string(REGEX MATCH "\nSubcommands:\n([^\n]+\n)+" listing "${top}")
string(REGEX MATCHALL "\n  [a-z]+ " names "${listing}")
list(TRANSFORM names STRIP)
if(NOT names)
  message(FATAL_ERROR "${WAHWAH} --help lists no subcommands")
endif()

as_roff(text "${top}")
set(page ".TH WAHWAH 1 \"\" \"wahwah ${VERSION}\" \"User Commands\"
.SH NAME
wahwah \\- guitar wah\\-wah effect for audio files
.SH SYNOPSIS
.B wahwah
\\fISUBCOMMAND\\fR [\\fIOPTIONS\\fR] [\\fIARGUMENTS\\fR]
.br
.B wahwah
\\fISUBCOMMAND\\fR \\fB\\-\\-help\\fR
.SH DESCRIPTION
${text}")
foreach(name ${names})
  help(out ${name})
  as_roff(text "${out}")
  string(TOUPPER ${name} title)
  string(APPEND page ".SH \"WAHWAH ${title}\"\n${text}")
endforeach()
file(WRITE ${OUTPUT}.page "${page}")

# gzip's output is binary: straight into the file, not through a CMake string; renamed
# when whole.
execute_process(COMMAND ${GZIP} -9nc ${OUTPUT}.page OUTPUT_FILE ${OUTPUT}.tmp RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip failed (${rc}) on ${OUTPUT}.page")
endif()
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
file(REMOVE ${OUTPUT}.page)
