# Installation for host developers: the variant libraries (one SOVERSION), the public
# headers, the host-side library (loader and coefficient designer, C++), the designer's
# C interface library, a CMake package (find_package(wahkern) gives wahkern::<variant>,
# wahkern::headers, wahkern::host and wahkern::designer, the same names as in this tree)
# and pkg-config files.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The older release installs its three libraries alone, into wahkern-older/ beside a
# current installation's libraries (where the loader looks for that release); headers,
# host library and package come with the current release.
if(WAHKERN_RELEASE STREQUAL "older")
  install(TARGETS ${WAHKERN_VARIANT_TARGETS}
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/wahkern-older NAMELINK_SKIP
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}/wahkern-older
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}/wahkern-older EXCLUDE_FROM_ALL)
  return()
endif()

set(WAHKERN_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/wahkern)

install(TARGETS ${WAHKERN_VARIANT_TARGETS} wahkern_headers wahkern_host wahkern_designer
  EXPORT wahkernTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The include tree as it is in the source tree: users spell the headers as the tree does.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/wahkern DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")

# The variant list, for the package config and the pkg-config file.
string(REPLACE ";" " " WAHKERN_VARIANT_LIST "${WAHKERN_VARIANTS}")

install(EXPORT wahkernTargets NAMESPACE wahkern:: DESTINATION ${WAHKERN_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/package/wahkernConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/wahkernConfig.cmake
  INSTALL_DESTINATION ${WAHKERN_CMAKE_DIR})
# A new major version is a new block layout or entry point, as is a new SOVERSION.
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/wahkernConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/wahkernConfig.cmake ${CMAKE_CURRENT_BINARY_DIR}/wahkernConfigVersion.cmake
  DESTINATION ${WAHKERN_CMAKE_DIR})

set(WAHKERN_PC_DL "")
if(CMAKE_DL_LIBS)
  set(WAHKERN_PC_DL "-l${CMAKE_DL_LIBS}")
endif()
# The pkg-config modules: wahkern (the C++ host library) and wahkern-designer (the C
# interface). The prefix goes in at install time, so that `cmake --install --prefix` gets
# it right.
set(WAHKERN_PC_PREFIX "@WAHKERN_PC_PREFIX@")
foreach(module wahkern wahkern-designer)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/package/${module}.pc.in ${CMAKE_CURRENT_BINARY_DIR}/${module}.pc.in @ONLY)
  install(CODE "
    set(WAHKERN_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${CMAKE_CURRENT_BINARY_DIR}/${module}.pc.in\" \"${CMAKE_CURRENT_BINARY_DIR}/${module}-installed.pc\" @ONLY)
    file(INSTALL \"${CMAKE_CURRENT_BINARY_DIR}/${module}-installed.pc\"
         DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" RENAME ${module}.pc)")
endforeach()
