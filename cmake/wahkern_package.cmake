# The Debian package (CPack): wahwah, the LV2 bundle in /usr/lib/lv2, the libraries with
# their SONAMEs, the headers, the CMake package, the pkg-config file and the Python
# module, from this build's install rules. `cpack -G DEB` in the build folder makes
# wahkern_<version>-1_<arch>.deb; `make dist` does it for the native build.
if(WIN32 OR CMAKE_CROSSCOMPILING)
  return()
endif()

# What Debian wants beside the files: the licence as the copyright file, the upstream
# changelog and a Debian changelog, compressed the way dpkg tools do (gzip -9n).
set(doc_dir share/doc/${PROJECT_NAME})
set(staged ${CMAKE_CURRENT_BINARY_DIR}/package-doc)
file(MAKE_DIRECTORY ${staged})
# The Debian changelog's date: SOURCE_DATE_EPOCH when the builder sets it (string(TIMESTAMP)
# reads it), else the time CHANGELOG.md last changed, so that configuring again leaves
# the file as it is and a second build has nothing to do.
set(date_format "%a, %d %b %Y %H:%M:%S +0000")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  string(TIMESTAMP WAHKERN_PACKAGE_DATE "${date_format}" UTC)
else()
  file(TIMESTAMP ${PROJECT_SOURCE_DIR}/CHANGELOG.md WAHKERN_PACKAGE_DATE "${date_format}" UTC)
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/debian/changelog.Debian.in ${staged}/changelog.Debian @ONLY)
find_program(WAHKERN_GZIP gzip)
foreach(pair "${staged}/changelog.Debian|changelog.Debian.gz" "${PROJECT_SOURCE_DIR}/CHANGELOG.md|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  add_custom_command(OUTPUT ${staged}/${to}
      COMMAND ${WAHKERN_GZIP} -9nc ${from} > ${staged}/${to}
      DEPENDS ${from} VERBATIM)
  list(APPEND wahkern_package_docs ${staged}/${to})
endforeach()
add_custom_target(wahkern_package_docs ALL DEPENDS ${wahkern_package_docs})
install(FILES ${wahkern_package_docs} DESTINATION ${doc_dir} COMPONENT doc)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${doc_dir} RENAME copyright COMPONENT doc)

# wahwah's manual page, written from its --help (package/make_manual.cmake).
if(TARGET wahwah)
  add_custom_command(OUTPUT ${staged}/wahwah.1.gz
      COMMAND ${CMAKE_COMMAND} -DWAHWAH=$<TARGET_FILE:wahwah> -DGZIP=${WAHKERN_GZIP} -DVERSION=${PROJECT_VERSION}
              -DOUTPUT=${staged}/wahwah.1.gz -P ${CMAKE_CURRENT_LIST_DIR}/package/make_manual.cmake
      DEPENDS wahwah ${CMAKE_CURRENT_LIST_DIR}/package/make_manual.cmake
      COMMENT "Writing wahwah's manual page" VERBATIM)
  add_custom_target(wahkern_manual ALL DEPENDS ${staged}/wahwah.1.gz)
  install(FILES ${staged}/wahwah.1.gz DESTINATION share/man/man1 COMPONENT doc)
endif()

# The Python module where Debian's python3 looks, as source only: its byte code is
# compiled when the package is installed and removed before it goes (postinst, prerm).
set(python_dir lib/python3/dist-packages)
set(WAHKERN_PYTHON_PACKAGE_DIR /usr/${python_dir}/wahkern)  # where the package puts it (CPACK_PACKAGING_INSTALL_PREFIX)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/wahkern DESTINATION ${python_dir} COMPONENT python
        FILES_MATCHING PATTERN "*.py" PATTERN "__pycache__" EXCLUDE)

# The LV2 bundle carries its own copy of the kernel variant it calls, so that it works
# wherever it is copied (and a component install of it alone stays whole). In the
# package, beside that same variant's library, the copy becomes a link to it: one file
# with the library's SONAME in the package. The plugin is stripped there too, since the
# bundle is installed as a folder rather than as a target, and so is the static host
# library. Run by cpack on its staging folder, before it packs.
if(TARGET wahkern_lv2 AND NOT IS_ABSOLUTE "${WAHKERN_LV2_INSTALL_DIR}")
  set(variant wahkern_generic_multi_core)
  file(RELATIVE_PATH to_libraries /prefix/${WAHKERN_LV2_INSTALL_DIR}/wahkern.lv2 /prefix/${CMAKE_INSTALL_LIBDIR})
  string(REGEX REPLACE "/$" "" to_libraries "${to_libraries}")
  file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/package-bundle.cmake CONTENT "
set(bundle \"\${CPACK_TEMPORARY_INSTALL_DIRECTORY}/\${CPACK_PACKAGING_INSTALL_PREFIX}/${WAHKERN_LV2_INSTALL_DIR}/wahkern.lv2\")
if(NOT EXISTS \"\${bundle}/$<TARGET_FILE_NAME:wahkern_lv2>\")
  message(FATAL_ERROR \"no LV2 bundle in the staging folder: \${bundle}\")
endif()
set(copy \"\${bundle}/$<TARGET_SONAME_FILE_NAME:${variant}>\")
file(REMOVE \"\${copy}\")
file(CREATE_LINK \"${to_libraries}/$<TARGET_SONAME_FILE_NAME:${variant}>\" \"\${copy}\" SYMBOLIC)
execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded \"\${bundle}/$<TARGET_FILE_NAME:wahkern_lv2>\"
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR \"cannot strip \${bundle}/$<TARGET_FILE_NAME:wahkern_lv2>\")
endif()
# The static host library without its debugging information (cpack strips only the
# shared objects and programs).
set(host \"\${CPACK_TEMPORARY_INSTALL_DIRECTORY}/\${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/$<TARGET_FILE_NAME:wahkern_host>\")
execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug \"\${host}\" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR \"cannot strip \${host}\")
endif()
")
  set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_BINARY_DIR}/package-bundle.cmake)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${WAHKERN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time guitar wah-wah effect: kernel, designer, LV2 plugins, wahwah")
# (cpack indents every line of the long description itself: a line indented here would
# become a two-space, verbatim line in the control file.)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A wah-wah filter for guitar whose sweep follows the player's level (auto
mode) or a pedal position. This package holds the five processor-target
variants of the kernel library, the coefficient designer as a C and a C++
library with its headers, CMake package and pkg-config file, the wahwah
command-line tool, the wahkern.lv2 plugin bundle and the wahkern Python
module.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Library dependencies from dpkg-shlibdeps (dpkg-dev), the module's from here.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Libraries in /usr/lib: ldconfig runs through dpkg's trigger. The maintainer scripts
# compile and remove the Python module's byte code.
foreach(script postinst prerm postrm)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/package/debian/${script}.in ${CMAKE_CURRENT_BINARY_DIR}/package-control/${script}
                 @ONLY FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/package/debian/triggers
    ${CMAKE_CURRENT_BINARY_DIR}/package-control/postinst ${CMAKE_CURRENT_BINARY_DIR}/package-control/prerm
    ${CMAKE_CURRENT_BINARY_DIR}/package-control/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3:any, python3-numpy")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "python3-soundfile")
# wahwah plot and demo draw with gnuplot.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gnuplot-nox")
# Installed as into /usr (DESTDIR), so that the pkg-config file names /usr, not the
# staging folder; stripped, with the debugging information left in the build.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# dist/ below the folder cpack runs in (make dist: build/native/dist).
set(CPACK_OUTPUT_FILE_PREFIX dist)
include(CPack)
