# The processor-target variants: their lists and the recipes that compile a variant.
# Included by the top-level CMakeLists.txt before any folder, so that every folder has
# them whatever its place; targets/CMakeLists.txt builds the libraries with them.
#
# A target fixes only its instruction set, its denormal guard and whether the denormal
# offset is part of the arithmetic; the release fixes a few groupings of the arithmetic
# and the exports (wahkern_target.h). The definitions the recipes below pass select them.
#
# Each release's variant list is stated here once and passed on: to the libraries, the
# loader's name tables, the tests, the installed package and the scripts (which read
# <build>/wahkern_variants.txt). A configuration builds one release, WAHKERN_RELEASE:
# current (the default), the five variants; older, the three of the older release under
# the same file names, for hosts that must reproduce projects rendered with it.
set(WAHKERN_RELEASES current older)
set(WAHKERN_VARIANTS_current generic generic_multi_core pentium4 athlon athlon4)
set(WAHKERN_VARIANTS_older generic_multi_core pentium4 athlon4)

set(WAHKERN_RELEASE current CACHE STRING "Release of the variants to build: ${WAHKERN_RELEASES}")
set_property(CACHE WAHKERN_RELEASE PROPERTY STRINGS ${WAHKERN_RELEASES})
if(NOT WAHKERN_RELEASE IN_LIST WAHKERN_RELEASES)
  message(FATAL_ERROR "WAHKERN_RELEASE must be one of ${WAHKERN_RELEASES}, not '${WAHKERN_RELEASE}'")
endif()
if(WAHKERN_RELEASE STREQUAL "older" AND NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
  message(FATAL_ERROR "the older release is built for 32-bit x86 only (the older-linux-x86 and older-win32 presets)")
endif()
set(WAHKERN_VARIANTS ${WAHKERN_VARIANTS_${WAHKERN_RELEASE}})
list(TRANSFORM WAHKERN_VARIANTS PREPEND wahkern_ OUTPUT_VARIABLE WAHKERN_VARIANT_TARGETS)
# An older-release build also builds the current release of its targets, into this folder.
if(WAHKERN_RELEASE STREQUAL "older")
  set(WAHKERN_CURRENT_RELEASE_DIRECTORY ${CMAKE_BINARY_DIR}/current-release)
endif()
string(REPLACE ";" "\n" variant_lines "${WAHKERN_VARIANTS}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/wahkern_variants.txt CONTENT "${variant_lines}\n" @ONLY)

# wahkern_variant_settings(<target> <variant> <release>)
# Compiles <target>'s sources as <variant>'s library of <release> compiles the kernel: its
# target and release definitions, its instruction set, the target header and the kernel's
# private headers, the project's arithmetic settings. wahkern_compile_variant() adds the
# kernel itself; the floor benchmark builds its chains from the kernel's stage functions
# with these alone.
function(wahkern_variant_settings target variant release)
  string(TOUPPER ${variant} target_name)
  target_compile_definitions(${target} PRIVATE WAHKERN_TARGET_${target_name}=1)
  if(release STREQUAL "older")
    target_compile_definitions(${target} PRIVATE WAHKERN_BUILD_OLDER_RELEASE=1)
    if(variant STREQUAL "athlon4")
      # Its processor has SSE but not SSE2: doubles on the x87 unit, the single-precision
      # steps as SSE scalar single operations (written as intrinsics in the kernel).
      set_target_properties(${target} PROPERTIES WAHKERN_X87_DOUBLES ON)
    endif()
  endif()
  # The frame loop stays scalar: one operation per arithmetic step.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:C>:-fno-tree-vectorize -fno-tree-slp-vectorize>)
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  target_link_libraries(${target} PRIVATE wahkern_kernel_headers wahkern_build_settings)
endfunction()

# wahkern_compile_variant(<target> <variant> <release>)
# The kernel compiled into <target> exactly as <variant>'s library of <release> has it.
# Used by the libraries below, by the benchmarks' frame-by-frame libraries and by the fuzzers.
function(wahkern_compile_variant target variant release)
  target_link_libraries(${target} PRIVATE wahkern_kernel)
  wahkern_variant_settings(${target} ${variant} ${release})
endfunction()

# wahkern_add_variant_library(<target> <variant> <release> [OUTPUT_DIRECTORY <dir>])
# <variant>'s shared library of <release>, wahkern_<variant> on disk: the kernel and (the
# current release) the string class, hidden visibility with an explicit export list, one
# SOVERSION for all variants; in <dir>/lib and <dir>/bin when given. It needs nothing of
# the C++ runtime: the string class throws nothing and has no virtual members, so it is
# compiled without exception tables and type information and the library is linked as C.
function(wahkern_add_variant_library target variant release)
  cmake_parse_arguments(arg "" "OUTPUT_DIRECTORY" "" ${ARGN})
  add_library(${target} SHARED)
  wahkern_compile_variant(${target} ${variant} ${release})
  set(map ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/wahkern_exports.map)
  if(release STREQUAL "current")
    target_link_libraries(${target} PRIVATE wahkern_utility)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>)
  else()
    # The older release exports the two processing functions only.
    set(map ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/wahkern_older_exports.map)
  endif()
  target_compile_definitions(${target} PRIVATE WAHKERN_BUILDING_LIBRARY=1)
  target_link_libraries(${target} PUBLIC wahkern_headers)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME wahkern_${variant} LINKER_LANGUAGE C)
  wahkern_shared_library_settings(${target} VERSION_SCRIPT ${map})
  if(arg_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES
        LIBRARY_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY}/lib
        RUNTIME_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY}/bin
        ARCHIVE_OUTPUT_DIRECTORY ${arg_OUTPUT_DIRECTORY}/lib)
  endif()
endfunction()
