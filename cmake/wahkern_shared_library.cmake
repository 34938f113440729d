# wahkern_shared_library_settings(<target> VERSION_SCRIPT <map> [DEF_FILE <def>])
# What every shared library of the package is: hidden visibility with an explicit export
# list (the version script on ELF; on Windows the export attributes, or the .def file
# when given), the project's VERSION and the one SOVERSION, and on Windows <name>.dll
# importing nothing but the system and the C runtime (the compiler's runtimes linked in).
function(wahkern_shared_library_settings target)
  cmake_parse_arguments(arg "" "VERSION_SCRIPT;DEF_FILE" "" ${ARGN})
  set_target_properties(${target} PROPERTIES
      C_VISIBILITY_PRESET hidden
      CXX_VISIBILITY_PRESET hidden
      VISIBILITY_INLINES_HIDDEN ON
      VERSION ${PROJECT_VERSION}
      SOVERSION ${WAHKERN_SOVERSION})
  if(WIN32)
    set_target_properties(${target} PROPERTIES PREFIX "")
    if(arg_DEF_FILE)
      target_sources(${target} PRIVATE ${arg_DEF_FILE})
    endif()
    target_link_options(${target} PRIVATE -static -static-libgcc $<$<LINK_LANGUAGE:CXX>:-static-libstdc++>)
  else()
    target_link_options(${target} PRIVATE -Wl,--version-script=${arg_VERSION_SCRIPT} -Wl,--no-undefined)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${arg_VERSION_SCRIPT})
  endif()
endfunction()
